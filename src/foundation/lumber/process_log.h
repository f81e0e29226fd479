// The plain process logger, for steps that have no Logger yet: one line on
// the error stream with a date-and-time prefix.
#pragma once

#include <string>

namespace quorvex::lumber {

void PrintLog(const std::string& message);

}  // namespace quorvex::lumber
