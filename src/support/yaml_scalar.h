// How YAML scalars read and how texts must be written so that they read back
// as texts. The reader and the emitter share these rules, so a text that the
// emitter writes plain is always a text again when read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/value.h"

namespace quorvex::support {

// The value of an unquoted scalar: null ("", "~", "null"), a boolean
// (true/false in three spellings), an integer (decimal, 0x, 0o, 0b, leading-0
// octal, "_" separators), a float (decimal, exponent, .inf, .nan), otherwise
// the text itself.
Value ResolvePlainScalar(std::string_view text);

// The integer an unquoted scalar denotes, if any.
std::optional<int64_t> ParseYamlInt(std::string_view text);

// True for the older boolean words (yes, no, on, off, y, n in their
// spellings) that some readers still take as booleans.
bool IsOldYamlBool(std::string_view text);

// The text as a YAML scalar: plain when it reads back as the same text,
// otherwise in double quotes with escapes. `inFlow` also quotes the
// characters that end an item of a flow collection.
std::string YamlScalarText(std::string_view text, bool inFlow = false);

// The text in YAML double quotes, with escapes for quotes, backslashes and
// control characters.
std::string YamlDoubleQuote(std::string_view text);

}  // namespace quorvex::support
