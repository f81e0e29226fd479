// The parts of starting a program that do not depend on the operating system.
#include "platform/process.h"

namespace quorvex::platform {

std::string PowerShellQuote(std::string_view arg) {
  // A literal string: single quotes, an inner quote doubled.
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') {
      out += "''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace quorvex::platform
