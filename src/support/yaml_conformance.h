// The YAML text as YAML 1.2 reads it. yaml-cpp, which
// builds the node tree that the decoders walk, accepts documents the format
// refuses (a key line without its colon, an unterminated quote), refuses some
// that it allows, and folds some scalars wrongly. So a text is first read by
// a reader that keeps to the YAML 1.2 grammar (libfyaml), which refuses what the
// format refuses, naming the line; what it accepts is handed on re-written in
// a plain form that yaml-cpp reads into exactly the nodes meant: flow
// collections, every scalar double-quoted with its tag spelled out (a plain
// scalar keeps the plain scalar's tag, so it still resolves to a number or a
// boolean), anchors and aliases kept, and every node on the line where it
// stood, so that later messages name the lines of the text as written.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace quorvex::support {

// The first document of `text` in the plain form, or "yaml: line N: <why>"
// when the stream is not well-formed YAML (any of its documents, a character
// where YAML does not allow it included) or its first document has a list or
// a mapping as a key, which no record can take. A document nesting deeper
// than kMaxNestingDepth is an InputLimitError. An empty stream gives an
// empty text.
Result<std::string> ConformYaml(std::string_view text);

}  // namespace quorvex::support
