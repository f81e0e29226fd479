// The run step. It will build the managers, run the pipeline and wait for its end or a signal; until
// then it only loads the configuration. The `.env` file is already loaded before any step
// (loadDotEnv), so this step must not load it again.
#include "cmd/steps.h"

namespace quorvex::cmd {

support::error Run(cli::Command& cmd, const Args&) {
  auto cfg = LoadStepConfig(cmd);
  if (!cfg.ok()) return cfg.err();
  return nullptr;
}

}  // namespace quorvex::cmd
