// The analyze step. It will run the project analyzer and, with --remote, the demo job; until then it
// only loads the configuration.
#include "foundation/cmd/steps.h"
#include "foundation/config/config.h"
#include "support/format.h"

namespace quorvex::cmd {

support::error RunAnalyze(cli::Command& cmd, const Args&) {
  auto cfg = config::Load(cmd);
  if (!cfg.ok()) {
    PrintLog(support::Sprintf("[Error] Failed to load config: %v", cfg.err()));
    return cfg.err();
  }
  return nullptr;
}

}  // namespace quorvex::cmd
