// The logger's settings, held by the configuration as `LogConfig`.
#pragma once

#include <string>

namespace quorvex::lumber {

struct LoggingConfig {
  bool EnableConsole = true;
  bool ConsoleJSONFormat = false;
  std::string ConsoleLevel = "info";
  bool EnableFile = true;
  bool FileJSONFormat = true;
  std::string FileLevel = "debug";
  std::string FileLocation = "./quorvex-cli.log";
};

}  // namespace quorvex::lumber
