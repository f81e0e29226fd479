// How deeply a JSON text nests, and where its strings first hold text that
// is not well-formed, counted on the text itself in one walk, so that a
// reader can refuse a hostile document before any parser or walk recurses
// into it, and repair only a text that needs it.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvex::support {

struct JsonTextScan {
  // The deepest nesting of arrays and objects (brackets inside strings do
  // not count); at most limit + 1, as counting stops once it is passed.
  int depth = 0;
  // Where the first lone surrogate escape or ill-formed UTF-8 inside a
  // string starts (json_repair.h), or npos. Not looked for once the depth
  // passes the limit.
  size_t illFormedAt = std::string_view::npos;
};

JsonTextScan ScanJsonText(std::string_view text, int limit);

// The nesting depth alone, as ScanJsonText counts it.
int JsonNestingDepth(std::string_view text, int limit);

}  // namespace quorvex::support
