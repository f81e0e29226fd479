/*
 * Assembles the command tree: the root performs one run, and `analyze`, `serve` and `update` hang
 * under it, each carrying the binary version. Steps that need the root context copy it into their
 * closures. `analyze` and the root's run step hold `interrupts` by reference, so the tree must not
 * outlive it. The root's pre-run and run steps share one heap-held settled-settings value, which
 * the pre-run step fills and the run step then reads. ExitStatus turns the error a command
 * returned into the process status.
 */
#include "cmd/root.h"

#include "cmd/run_update_binary.h"
#include "cmd/steps.h"
#include "foundation/config/settings_table.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "support/exit_error.h"

namespace quorvex::cmd {

namespace {

const std::string kVersion(global::BinaryVersion);

// A step of the tree that is handed the root context.
cli::Step WithContext(const support::Context& ctx, ContextStep step) {
  // The context and the step are copied into the closure, so the returned step does not depend on
  // the caller's reference staying alive.
  return [ctx, step](cli::Command& cmd, const Args& args) { return step(ctx, cmd, args); };
}

// A command under the root that runs `step`.
std::unique_ptr<cli::Command> Subcommand(std::string use, std::string shortHelp, cli::Step step) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = std::move(use);
  cmd->Short = std::move(shortHelp);
  cmd->Version = kVersion;
  cmd->RunE = std::move(step);
  return cmd;
}

cli::UsageLayout Layout() {
  cli::UsageLayout layout;
  // The example line stands where the use line usually does; the line of two
  // blanks after it is part of the layout.
  layout.heading = global::UsageExample() + "\n  ";
  layout.localFlagsTitle = std::string(global::LocalFlagsHeading);
  layout.inheritedFlagsTitle = std::string(global::InheritedFlagsHeading);
  return layout;
}

}  // namespace

void AttachCLIFlags(cli::Command& cmd) {
  // The `FlagHome` value selects which rows of the settings table become flags on this command.
  config::DeclareFlags(cmd.PersistentFlags(), config::FlagHome::Root);
}

void AttachAnalyzeCLIFlags(cli::Command& cmd) {
  config::DeclareFlags(cmd.PersistentFlags(), config::FlagHome::Analyze);
}

void AttachServerCLIFlags(cli::Command& cmd) {
  config::DeclareFlags(cmd.PersistentFlags(), config::FlagHome::Serve);
}

std::unique_ptr<cli::Command> AnalyzeCommand(Interrupts& interrupts) {
  // The step captures `interrupts` by reference, so the returned command must not outlive it.
  return Subcommand("analyze", "Analyze runs Quorvex Analyze which is a language and environment detection tool ",
                    [&interrupts](cli::Command& cmd, const Args& args) { return RunAnalyze(interrupts, cmd, args); });
}

std::unique_ptr<cli::Command> ServeCommand(const support::Context& ctx) {
  auto cmd = Subcommand("serve", "Serve command starts a server for Quorvex info APIs", WithContext(ctx, serve));
  // Before `serve` runs, the binary-update step runs under the same root context. The cast picks
  // the `ContextStep` form of runUpdateBinary, because the root's pre-run step uses another form
  // that also takes settled settings.
  cmd->PreRunE = WithContext(ctx, static_cast<ContextStep>(runUpdateBinary));
  return cmd;
}

std::unique_ptr<cli::Command> UpdateCommand(const support::Context& ctx) {
  return Subcommand("update", "Update the Binary Version", WithContext(ctx, runUpdate));
}

std::unique_ptr<cli::Command> RootCommand(Interrupts& interrupts) {
  const support::Context& ctx = interrupts.Root();
  auto root = std::make_unique<cli::Command>();
  root->Use = "Quorvex";
  root->Long = global::LongHelp();
  root->Version = kVersion;
  root->SilenceUsage = true;
  root->CompletionProgram = std::string(global::ProductWord);
  root->SetUsageLayout(Layout());
  // The persistent pre-run step is set on the root, and its sub-commands are built with none of
  // their own.
  root->PersistentPreRunE = startCommand;
  // The run step takes the settings its pre-run step settled.
  auto settled = std::make_shared<SettledSettings>();
  root->PreRunE = [ctx, settled](cli::Command& cmd, const Args& args) {
    return runUpdateBinary(ctx, cmd, args, *settled);
  };
  root->RunE = [&interrupts, ctx, settled](cli::Command& cmd, const Args& args) {
    return Run(interrupts, ctx, cmd, args, *settled);
  };

  auto analyze = AnalyzeCommand(interrupts);
  AttachAnalyzeCLIFlags(*analyze);
  root->AddCommand(std::move(analyze));
  auto serveCmd = ServeCommand(ctx);
  AttachServerCLIFlags(*serveCmd);
  root->AddCommand(std::move(serveCmd));
  root->AddCommand(UpdateCommand(ctx));
  // The root's flags are attached after the sub-commands are added, while each sub-command's flags
  // are attached before it is added.
  AttachCLIFlags(*root);
  return root;
}

int ExitStatus(const support::error& err) {
  if (!err) return 0;
  // A restarted executable's status passes through its parent unchanged.
  if (const auto* exit = support::AsExitError(err)) return exit->status;
  if (support::Is(err, errs::ErrJobAborted)) return 2;
  if (support::Is(err, errs::ErrParentExited)) return 0;
  return 1;
}

}  // namespace quorvex::cmd
