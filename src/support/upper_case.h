// Unicode's simple upper-case mapping (one character to one character, as
// UnicodeData.txt gives it for every character that has one), over the whole
// of Unicode: the rule by which a file system that ignores the case of
// letters takes two names for one.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::support {

// The simple upper-case mapping of `c`: "é" gives "É", "σ" and "ς" give "Σ",
// "ǆ" and "ǅ" give "Ǆ"; `c` itself where it has none ("ß", "É", a digit).
char32_t SimpleUpperCase(char32_t c);

// `text` (UTF-8) with each character replaced by its simple upper-case
// mapping, and each byte sequence that is no well-formed UTF-8 (one maximal
// ill-formed subpart) by U+FFFD, as the system's conversion to UTF-16 reads
// it.
std::string SimpleUpperCase(std::string_view text);

}  // namespace quorvex::support
