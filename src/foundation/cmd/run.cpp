// The run step. It will build the managers, run the pipeline and wait for its end or a signal; until
// then it only loads the configuration. The `.env` file is already loaded before any step
// (loadDotEnv), so this step must not load it again.
#include "foundation/cmd/steps.h"
#include "foundation/config/config.h"
#include "support/format.h"

namespace quorvex::cmd {

support::error Run(cli::Command& cmd, const Args&) {
  auto cfg = config::Load(cmd);
  if (!cfg.ok()) {
    PrintLog(support::Sprintf("[Error] Failed to load config: %v", cfg.err()));
    return cfg.err();
  }
  return nullptr;
}

}  // namespace quorvex::cmd
