// How YAML scalars read and how texts must be written so that they read back
// as texts. The reader and the emitter share these rules, so a text that the
// emitter writes plain is always a text again when read.
#pragma once

#include <string>
#include <string_view>

#include "support/value.h"

namespace quorvex::support {

// The value of an unquoted scalar: null ("", "~", "null"), a boolean
// (true/false in three spellings), an integer (decimal, 0x, 0o, 0b, leading-0
// octal, "_" separators; signed, or unsigned up to 2^64-1), a float (decimal,
// exponent, .inf, .nan), otherwise the text itself. A number beyond what a
// double holds ("1e400") stays a text.
Value ResolvePlainScalar(std::string_view text);

// True when an unquoted scalar is written as a number, whatever its size:
// the integers and floats above, those of YAML 1.2's core schema ("1e400",
// "1E+400", "0o17") and those of YAML 1.1 ("1:20", "1_000.5"). Such a text
// is quoted when written, since every reader takes it for a number.
bool IsYamlNumberSyntax(std::string_view text);

// True when an unquoted scalar reads as the same value in every reader:
// this program, YAML 1.1's older readers and YAML 1.2's core schema. Only
// nulls, the booleans true and false (three spellings each), whole numbers
// in decimal without a leading zero, lowercase "0x" hex, floats with a
// point (an exponent with its sign) and the infinities and not-a-number
// pass; "yes", "017", "0o17", "1_000", "1e3" and "-.5" each read as another
// value somewhere.
bool ReadsAlikeEverywhere(std::string_view text);

// True for the older boolean words (yes, no, on, off, y, n in their
// spellings) that some readers still take as booleans.
bool IsOldYamlBool(std::string_view text);

// The most characters a mapping key may span, from its first character to
// the ":" after it, when it is written without the "? " of an explicit key.
inline constexpr size_t kMaxImplicitKeyChars = 1024;

// The length of a text in UTF-16 units, the measure of JavaScript's readers:
// a character above U+FFFF counts two. A key is written without "? " only
// when this stays within kMaxImplicitKeyChars, so that a reader counting
// either way takes it.
size_t Utf16Length(std::string_view text);

// The text as a YAML scalar: plain when it reads back as the same text,
// otherwise in double quotes with escapes. `inFlow` also quotes the
// characters that end an item of a flow collection.
std::string YamlScalarText(std::string_view text, bool inFlow = false);

// The text in YAML double quotes, with escapes for quotes, backslashes and
// control characters.
std::string YamlDoubleQuote(std::string_view text);

}  // namespace quorvex::support
