// The steps of the commands, each in the command library's step shape.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/cli/command.h"
#include "foundation/config/config.h"
#include "support/error.h"
#include "foundation/lumber/process_log.h"

namespace quorvex::cmd {

using Args = std::vector<std::string>;

// Before any step of any command: loads the working folder's `.env` into the
// process environment once, so every step sees its settings (variables that
// are already set keep their values).
support::error loadDotEnv(cli::Command& cmd, const Args& args);

// The pre-run step of the root command and `serve`, and the whole of `update`.
support::error runUpdateBinary(cli::Command& cmd, const Args& args);
// The root command's run step: one run of the project's tests.
support::error Run(cli::Command& cmd, const Args& args);
// The `analyze` command's step.
support::error RunAnalyze(cli::Command& cmd, const Args& args);
// The `serve` command's step.
support::error serve(cli::Command& cmd, const Args& args);

// The plain process logger of the steps before they have their own logger.
using lumber::PrintLog;

// Loads the step's configuration; a failure is printed with the plain
// process logger as "[Error] Failed to load config: <error>" and returned.
support::Result<std::shared_ptr<config::Config>> LoadStepConfig(cli::Command& cmd);

}  // namespace quorvex::cmd
