#include "foundation/lumber/process_log.h"

#include <fmt/chrono.h>

#include <ctime>
#include <iostream>

namespace quorvex::lumber {

void PrintLog(const std::string& message) {
  std::string line = fmt::format("{:%Y/%m/%d %H:%M:%S} ", fmt::localtime(std::time(nullptr))) + message;
  if (line.back() != '\n') line += '\n';
  std::cerr << line << std::flush;
}

}  // namespace quorvex::lumber
