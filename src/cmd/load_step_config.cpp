/*
 * Loads a step's configuration from its command, resolves the target directory, and may point the
 * log file inside the log directory.
 */
#include <filesystem>

#include "cmd/steps.h"
#include "support/format.h"
#include "support/utf8_path.h"

namespace quorvex::cmd {

// A load failure is printed here and returned unchanged.
support::Result<config::Config> LoadStepConfig(cli::Command& cmd) {
  auto cfg = config::Load(cmd);
  if (!cfg.ok()) {
    PrintLog(support::Sprintf("[Error] Failed to load config: %v", cfg.err()));
    return cfg;
  }
  cfg->ResolveTargetDirectory();
  return cfg;
}

support::Result<config::Config> LoadLoggingStepConfig(cli::Command& cmd) {
  QVX_TRY_ASSIGN(config::Config cfg, LoadStepConfig(cmd));
  // An empty LogFile leaves FileLocation as loaded.
  if (!cfg.LogFile.empty()) {
    cfg.LogConfig.FileLocation = (support::Utf8Path(cfg.LogFile) / "quorvex.log").string();
  }
  return cfg;
}

}  // namespace quorvex::cmd
