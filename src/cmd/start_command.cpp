#include <ostream>

#include "cmd/steps.h"
#include "foundation/config/config.h"

namespace quorvex::cmd {

support::error startCommand(cli::Command& cmd, const Args& args) {
  QVX_TRY(loadDotEnv(cmd, args));
  // Said here, once for the command: each step after this one reads the
  // settings into a record of its own, and the pre-run step and the run step
  // of one run both do.
  if (config::SettingsFileFound(cmd)) cmd.OutOrStdout() << "Info: Custom configuration file found" << std::endl;
  return nullptr;
}

}  // namespace quorvex::cmd
