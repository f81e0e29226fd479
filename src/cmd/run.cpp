// The run step. It will build the managers, run the pipeline and wait for its end or for the end of
// the root context (an interrupt); until then it only loads the configuration. The `.env` file is already loaded before
// any step (loadDotEnv), so this step must not load it again.
#include "cmd/steps.h"

namespace quorvex::cmd {

support::error Run(const support::Context&, cli::Command& cmd, const Args&) {
  QVX_TRY(LoadStepConfig(cmd));
  return nullptr;
}

}  // namespace quorvex::cmd
