// The serve step. It will run the local HTTP API server until it fails or the root context ends (an
// interrupt); until then it only loads the configuration.
#include "cmd/steps.h"

namespace quorvex::cmd {

support::error serve(const support::Context&, cli::Command& cmd, const Args&) {
  QVX_TRY(LoadStepConfig(cmd));
  return nullptr;
}

}  // namespace quorvex::cmd
