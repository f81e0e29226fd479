// Value types of the job file that accept more than one shape, or a `${NAME}`
// reference to an environment variable in place of a literal boolean. Their
// decoders live with the codecs; this header stays light.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/value.h"

namespace quorvex::models {

// The boolean a text spells: "1", "t", "T", "TRUE", "true", "True" are true;
// "0", "f", "F", "FALSE", "false", "False" are false; anything else is none.
std::optional<bool> ParseBoolForm(std::string_view text);

// The text of the boolean-parse error for `text`.
std::string BoolParseErrorText(std::string_view text);

// The NAME of the first `${NAME}` reference in the text (NAME may be empty).
std::optional<std::string> FindBracedReference(std::string_view text);

// A boolean of the job file that may also be written as a `${NAME}` reference.
struct SafeBool {
  bool Value = false;

  bool operator==(const SafeBool&) const = default;
};

// The boolean of `tunnel` and `appium`: a literal boolean, a `${NAME}`
// reference resolved when read, or a bare `$name` reference kept as text.
struct ReferenceBool {
  support::Value Value;  // null when nothing was given
  std::string Type;      // "bool", "string", or empty when nothing was given

  // The boolean when Type is "bool", otherwise false.
  bool GetBoolValue() const;
  // Holds `value`: Type "bool" for a boolean, "string" for anything else.
  ReferenceBool& SetValue(support::Value value);

  bool operator==(const ReferenceBool&) const = default;
};

}  // namespace quorvex::models
