// How deeply a JSON text nests, counted on the text itself, so that a reader
// can refuse a hostile document before any parser or walk recurses into it.
#pragma once

#include <string_view>

namespace quorvex::support {

// The deepest nesting of arrays and objects in `text` (brackets inside
// strings do not count). Counting stops once `limit` is passed, so the answer
// is at most limit + 1.
int JsonNestingDepth(std::string_view text, int limit);

}  // namespace quorvex::support
