#include <ctime>
#include <iostream>

#include "foundation/cmd/steps.h"

namespace quorvex::cmd {

void PrintLog(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp + message;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::cerr << line << std::flush;
}

}  // namespace quorvex::cmd
