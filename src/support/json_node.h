// Helpers over nlohmann::json for the JSON codec and the custom codecs of
// records. Heavy: include this only from .cpp files; everything else reads
// and writes JSON through json_codec.h.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/context.h"
#include "support/input_limits.h"
#include "support/record_schema.h"
#include "support/result.h"
#include "support/value.h"

namespace quorvex::support {

// How much of a text the document is: all of it, or only its first value,
// as a reader of a stream takes one value and leaves what follows unread.
enum class JsonExtent { kWholeText, kFirstValue };

// A syntax error met at the very end of the text: the text stopped inside
// its value. Its text is that of any other syntax error.
struct JsonEndedEarly {
  std::string text;
  std::string Error() const { return text; }
};

// Parses a JSON document, keeping members in document order; a name that
// comes again in one object keeps its first place and takes its last value.
// A syntax error becomes an error value naming line and column but none of
// the text (a JsonEndedEarly at the text's end); so does nesting deeper than
// `maxNesting`. The time taken grows with the text's length alone, however
// many members an object has, and the reading ends with the error of `stop`
// once that is done. A lone surrogate escape or ill-formed UTF-8 inside a
// string is read as U+FFFD or refused as `illFormed` says (a text that needs
// no repair is read as it is, never copied; in one that does, an error's
// column counts the repaired text).
Result<nlohmann::ordered_json> ParseJsonNode(std::string_view text, IllFormedText illFormed,
                                             int maxNesting = kMaxNestingDepth, const Context& stop = {},
                                             JsonExtent extent = JsonExtent::kWholeText);

// Whether `text` is a whole JSON document as ParseJsonNode reads it, with
// the same errors, building nothing: for a reader that walks a text itself
// and must know it well-formed first.
error CheckJsonText(std::string_view text, int maxNesting, const Context& stop, IllFormedText illFormed);

// The parser's error text without the input it quotes.
std::string JsonParseErrorText(const std::exception& e);

// The document text; invalid UTF-8 in texts is written as U+FFFD rather than
// failing. Every control character is written as an escape ("\u001b",
// "\u007f", "\u009b"), and so are the line and paragraph separators and
// the bidirectional and other format controls ("\u2028", "\u202e",
// "\u200b", "\ufeff"): a reader gets the text back, a console that shows
// the file obeys none of it. indent < 0 writes one line.
std::string DumpJson(const nlohmann::ordered_json& node, int indent = -1);

// The member of `object` that a field named `key` takes: the last member (in
// document order) whose name is `key` in any mix of case, or nullptr. Members of other names are of
// no concern to the caller, so unknown keys are simply never looked at.
const nlohmann::ordered_json* FindMemberFold(const nlohmann::ordered_json& object, std::string_view key);

// "null", "bool", "number", "string", "array" or "object".
std::string JsonKindName(const nlohmann::ordered_json& value);

// Integers stay exact; an unsigned integer beyond the int64 range becomes a
// float.
Value JsonToValue(const nlohmann::ordered_json& value);

// Map keys are written in ascending order.
nlohmann::ordered_json ValueToJson(const Value& value);

}  // namespace quorvex::support
