// Matching of one ignore pattern against a name, byte for byte as git reads
// its ignore files: "?" takes one byte, classes hold bytes ("[]a]", "[a-]",
// "[!x]", "[^x]", "[[:digit:]]" and the other POSIX classes, ASCII only), a
// backslash escapes the next byte, and, in path mode, "*" and "?" stop at
// "/" while "**" between slashes (or at either end) spans folders. A pattern
// that is not well formed (an unclosed class, an unknown class name, a
// trailing backslash) matches nothing.
#pragma once

#include <string_view>

namespace quorvex::support {

// True when `pattern` matches the whole of `text`. With `pathname` false,
// "*" also crosses "/" (as git matches a pattern against a bare name).
bool WildMatch(std::string_view pattern, std::string_view text, bool pathname);

// True when `c` starts something other than a literal in a pattern.
inline bool IsWildSpecial(char c) {
  return c == '*' || c == '?' || c == '[' || c == '\\';
}

}  // namespace quorvex::support
