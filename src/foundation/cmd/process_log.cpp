/*
 * Prints step messages to standard error behind a local timestamp, and loads a step's
 * configuration, logging any failure before returning it.
 */
#include <fmt/chrono.h>

#include <ctime>
#include <iostream>

#include "foundation/cmd/steps.h"
#include "support/format.h"

namespace quorvex::cmd {

void PrintLog(const std::string& message) {
  std::string line = fmt::format("{:%Y/%m/%d %H:%M:%S} ", fmt::localtime(std::time(nullptr))) + message;
  // The timestamp prefix keeps the line non-empty even for an empty message, and a message that
  // already ends in a newline gets no second one.
  if (line.back() != '\n') line += '\n';
  std::cerr << line << std::flush;
}

support::Result<std::shared_ptr<config::Config>> LoadStepConfig(cli::Command& cmd) {
  auto cfg = config::Load(cmd);
  if (!cfg.ok()) PrintLog(support::Sprintf("[Error] Failed to load config: %v", cfg.err()));
  return cfg;
}

}  // namespace quorvex::cmd
