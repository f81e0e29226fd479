// Building the program's logger: a console sink (message text by default) and
// a JSON-lines file sink behind the rotating writer, plus the small loggers
// that tests and quiet callers use.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/lumber/logger.h"
#include "foundation/lumber/logging_config.h"
#include "foundation/lumber/rotating_writer.h"
#include "support/result.h"

namespace quorvex::lumber {

// The level a setting names: "debug", "info", "warn", "error" and "fatal",
// exactly; every other text means info.
Level ParseLevel(std::string_view text);

// The log file that the program's logger (instance 0) writes debug lines
// to, as an absolute path; empty when the file sink is off or takes no debug
// lines. Messages that leave details to the log name it.
std::string DebugLogFile(const LoggingConfig& config);

// Where the sinks write. The defaults are the product's; tests redirect the
// console and shorten the rotation limits.
struct LoggerOptions {
  std::FILE* console = stdout;
  // Plain (not JSON) lines begin with the time and the level, each followed
  // by four blanks, as the error lines of the run's logger do.
  bool stampPlainLines = false;
  RotationOptions rotation;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

class StructuredLogger;

// The logger of the settings. Instance 0 is the program's logger; instance 1
// an alternative with one level and one format for both sinks; any other
// number is the error "invalid logger Instance". The command step that makes
// it owns it; everything else borrows it by reference.
support::Result<std::unique_ptr<Logger>> NewLogger(const LoggingConfig& config, bool verbose, int instance,
                                                   LoggerOptions options = {});

// Instance 0 with its concrete type.
std::unique_ptr<StructuredLogger> NewStructuredLogger(const LoggingConfig& config, bool verbose,
                                                      LoggerOptions options = {});

class StructuredLogger final : public Logger {
 public:
  struct Sink;

  StructuredLogger(std::vector<std::shared_ptr<Sink>> sinks, std::shared_ptr<const LoggerOptions> options);

  void Log(Level level, std::string message, const std::source_location& where) override;
  // The console sinks write `shown`, the file sinks `recorded`.
  void LogShown(Level level, std::string shown, std::string recorded, const std::source_location& where) override;
  // The file sinks alone write `recorded`.
  void LogRecorded(Level level, std::string recorded, const std::source_location& where) override;

 private:
  // The console sinks write `shown` (none when it is absent), the file sinks
  // `recorded`.
  void Write(Level level, const std::string* shown, std::string recorded, const std::source_location& where);

  std::vector<std::shared_ptr<Sink>> sinks_;
  std::shared_ptr<const LoggerOptions> options_;
};

// "folder/file.cpp:42": the last folder of the calling file, its name and line.
std::string CallerText(const std::source_location& where);

}  // namespace quorvex::lumber
