// The steps of the commands. The command tree calls them in its step shape;
// those that do work are also handed the root context (see RootCommand).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/lumber/logger.h"
#include "foundation/lumber/process_log.h"
#include "support/cli/command.h"
#include "support/context.h"
#include "support/error.h"

namespace quorvex::cmd {

class Interrupts;

using Args = std::vector<std::string>;

// A step that is handed the root context besides the command and arguments.
using ContextStep = support::error (*)(const support::Context& ctx, cli::Command& cmd, const Args& args);

// Loads the working folder's `.env` into the process environment (variables
// that are already set keep their values). startCommand calls it once,
// before any step of any command, so every step sees its settings.
support::error loadDotEnv(cli::Command& cmd, const Args& args);

// Before any step of any command, once: loadDotEnv, then the notice
// "Info: Custom configuration file found" when a configuration file gives
// settings. The notice belongs to the command, not to each reading of the
// settings, so it shows once whatever steps the command runs.
support::error startCommand(cli::Command& cmd, const Args& args);

// The settings the root command's pre-run step settled: read, target folder
// resolved, credentials and flags checked. The run step of the same command
// line takes them as they are rather than reading and checking its inputs
// again, which would say a second time what the check said (credentials
// given both as a flag and in the environment). Empty until the pre-run
// step has settled them, and for the run step that `analyze --remote`
// calls, which settles its own.
struct SettledSettings {
  std::optional<config::Config> cfg;
};

// The pre-run step of the root command and `serve`: a failed self-update is
// logged and the command goes on.
support::error runUpdateBinary(const support::Context& ctx, cli::Command& cmd, const Args& args);
// The same step for the root command, which keeps what it settled in
// `settled` for the run step.
support::error runUpdateBinary(const support::Context& ctx, cli::Command& cmd, const Args& args,
                               SettledSettings& settled);
// The whole of `update`: the same step, but a self-update that was due and
// failed is the command's failure.
support::error runUpdate(const support::Context& ctx, cli::Command& cmd, const Args& args);
// The root command's run step: one run of the project's tests, with the
// settings its pre-run step settled when there are any. It watches `ctx`
// (the root context, or one made from it) and registers with `interrupts`
// while it runs.
support::error Run(Interrupts& interrupts, const support::Context& ctx, cli::Command& cmd, const Args& args,
                   const SettledSettings& settled);
// The `analyze` command's step; with --remote it calls the run step.
support::error RunAnalyze(Interrupts& interrupts, cli::Command& cmd, const Args& args);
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
// credentials from the environment into `cfg`; a failure is recorded in the
// log file and returned, for the command to show as it ends.
support::error CheckGlobalFlags(const support::Context& ctx, config::Config& cfg, lumber::Logger& logger);

}  // namespace quorvex::cmd
