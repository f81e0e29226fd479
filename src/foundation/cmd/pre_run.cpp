// The pre-run step. It will load the logger, check the credentials and flags, rewrite the endpoint
// tables for an on-premises host or a dev environment, collect the feature flags and run the update
// check; until then it only loads the configuration and sends no request.
#include "foundation/cmd/steps.h"
#include "foundation/config/config.h"
#include "support/format.h"

namespace quorvex::cmd {

support::error runUpdateBinary(cli::Command& cmd, const Args&) {
  auto cfg = config::Load(cmd);
  if (!cfg.ok()) {
    PrintLog(support::Sprintf("[Error] Failed to load config: %v", cfg.err()));
    return cfg.err();
  }
  return nullptr;
}

}  // namespace quorvex::cmd
