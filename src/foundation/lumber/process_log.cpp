/*
 * Writes one message to standard error, prefixed with the local date and time, and adds a final
 * newline if the message lacks one.
 */
#include "foundation/lumber/process_log.h"
#include "platform/console_output.h"

#include <fmt/chrono.h>

#include <ctime>
#include <cstdio>

namespace quorvex::lumber {

void PrintLog(const std::string& message) {
  std::string line = fmt::format("{:%Y/%m/%d %H:%M:%S} ", fmt::localtime(std::time(nullptr))) + message;
  if (line.back() != '\n') line += '\n';
  (void)platform::WriteOutput(stderr, line);
}

}  // namespace quorvex::lumber
