// Small text helpers shared across the program (ASCII case rules, as the
// service's keys and the environment's names use).
#pragma once

#include <string>
#include <string_view>

namespace quorvex::support {

// `s` with ASCII letters in lower case.
std::string ToLower(std::string_view s);

// `s` with ASCII letters in upper case.
std::string ToUpper(std::string_view s);

// `s` without leading and trailing white space.
std::string Trim(std::string_view s);

// `s` (UTF-8) without leading and trailing white space, Unicode white space
// (no-break and ideographic spaces, line and paragraph separators) included.
std::string TrimSpace(std::string_view s);

// True when `a` and `b` are equal ignoring ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace quorvex::support
