/*
 * Formats a failed system call on a path as "op path: strerror text" for the given errno value.
 */
#ifndef _WIN32

#include "platform/path_failure_posix.h"

#include <cstring>
#include <string>

#include "support/format.h"

namespace quorvex::platform::detail {

support::error PathFailure(std::string_view op, std::string_view path, int code) {
  return support::Errorf("%s %s: %s", std::string(op), std::string(path), std::strerror(code));
}

}  // namespace quorvex::platform::detail

#endif  // !_WIN32
