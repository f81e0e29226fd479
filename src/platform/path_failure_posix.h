// Internal to the platform layer: a system call on a path that failed, as
// every file function reports it.
#pragma once

#ifndef _WIN32

#include <string_view>

#include "support/error.h"

namespace quorvex::platform::detail {

// "<op> <path>: <the system's text for the errno value `code`>".
support::error PathFailure(std::string_view op, std::string_view path, int code);

}  // namespace quorvex::platform::detail

#endif  // !_WIN32
