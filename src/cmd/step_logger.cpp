/*
 * Builds a step's logger from its settings; on failure the error is printed with the plain process
 * logger and still returned to the caller.
 */
#include "cmd/steps.h"
#include "foundation/lumber/lumber.h"
#include "support/format.h"

namespace quorvex::cmd {

support::Result<std::unique_ptr<lumber::Logger>> NewStepLogger(const config::Config& cfg, bool blankLineAfter) {
  auto logger = lumber::NewLogger(cfg.LogConfig, cfg.Verbose, 0);
  if (!logger.ok()) {
    PrintLog(support::Sprintf(blankLineAfter ? "Could not instantiate logger %v\n" : "Could not instantiate logger %v",
                              logger.err()));
  }
  return logger;
}

}  // namespace quorvex::cmd
