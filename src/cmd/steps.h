// The steps of the commands. The command tree calls them in its step shape;
// those that do work are also handed the root context (see RootCommand).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/lumber/logger.h"
#include "foundation/lumber/process_log.h"
#include "support/cli/command.h"
#include "support/context.h"
#include "support/error.h"

namespace quorvex::cmd {

using Args = std::vector<std::string>;

// A step that is handed the root context besides the command and arguments.
using ContextStep = support::error (*)(const support::Context& ctx, cli::Command& cmd, const Args& args);

// Before any step of any command: loads the working folder's `.env` into the
// process environment once, so every step sees its settings (variables that
// are already set keep their values).
support::error loadDotEnv(cli::Command& cmd, const Args& args);

// The pre-run step of the root command and `serve`: a failed self-update is
// logged and the command goes on.
support::error runUpdateBinary(const support::Context& ctx, cli::Command& cmd, const Args& args);
// The whole of `update`: the same step, but a self-update that was due and
// failed is the command's failure.
support::error runUpdate(const support::Context& ctx, cli::Command& cmd, const Args& args);
// The root command's run step: one run of the project's tests.
support::error Run(const support::Context& ctx, cli::Command& cmd, const Args& args);
// The `analyze` command's step.
support::error RunAnalyze(const support::Context& ctx, cli::Command& cmd, const Args& args);
// The `serve` command's step.
support::error serve(const support::Context& ctx, cli::Command& cmd, const Args& args);

// The plain process logger of the steps before they have their own logger.
using lumber::PrintLog;

// Loads the step's own settings record and resolves its target directory; a
// failure is printed with the plain process logger as
// "[Error] Failed to load config: <error>" and returned.
support::Result<config::Config> LoadStepConfig(cli::Command& cmd);

// LoadStepConfig for a step that keeps its log as "quorvex.log" in the
// --log-file folder, when one is named.
support::Result<config::Config> LoadLoggingStepConfig(cli::Command& cmd);

// The step's own logger from its settings; a failure is printed with the
// plain process logger as "Could not instantiate logger <error>" (and a blank
// line when `blankLineAfter`) and returned.
support::Result<std::unique_ptr<lumber::Logger>> NewStepLogger(const config::Config& cfg, bool blankLineAfter = false);

// The credential and flag checks of the global settings, which may take the
// credentials from the environment into `cfg`; a failure is logged and
// returned.
support::error CheckGlobalFlags(const support::Context& ctx, config::Config& cfg, lumber::Logger& logger);

}  // namespace quorvex::cmd
