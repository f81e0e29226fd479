#include "cmd/steps.h"
#include "support/format.h"

namespace quorvex::cmd {

support::Result<config::Config> LoadStepConfig(cli::Command& cmd) {
  auto cfg = config::Load(cmd);
  if (!cfg.ok()) {
    PrintLog(support::Sprintf("[Error] Failed to load config: %v", cfg.err()));
    return cfg;
  }
  cfg->ResolveTargetDirectory();
  return cfg;
}

}  // namespace quorvex::cmd
