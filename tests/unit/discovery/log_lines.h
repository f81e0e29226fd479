// The check most builder tests make of what was logged.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace quorvex::testing {

// True when one of `lines` holds `part`.
inline bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

}  // namespace quorvex::testing
