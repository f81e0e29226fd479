// The analyze step. It will run the project analyzer and, with --remote, the demo job; until then it
// only loads the configuration.
#include "cmd/steps.h"

namespace quorvex::cmd {

support::error RunAnalyze(const support::Context&, cli::Command& cmd, const Args&) {
  auto cfg = LoadStepConfig(cmd);
  if (!cfg.ok()) return cfg.err();
  return nullptr;
}

}  // namespace quorvex::cmd
