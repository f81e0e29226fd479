#include "cmd/root.h"

#include "cmd/run_update_binary.h"
#include "cmd/steps.h"
#include "foundation/config/settings_table.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"

namespace quorvex::cmd {

namespace {

const std::string kVersion(global::BinaryVersion);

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

void AttachCLIFlags(cli::Command& cmd) { config::DeclareFlags(cmd.PersistentFlags(), config::FlagHome::Root); }

void AttachAnalyzeCLIFlags(cli::Command& cmd) {
  config::DeclareFlags(cmd.PersistentFlags(), config::FlagHome::Analyze);
}

void AttachServerCLIFlags(cli::Command& cmd) { config::DeclareFlags(cmd.PersistentFlags(), config::FlagHome::Serve); }

std::unique_ptr<cli::Command> AnalyzeCommand() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "analyze";
  cmd->Short = "Analyze runs Quorvex Analyze which is a language and environment detection tool ";
  cmd->Version = kVersion;
  cmd->RunE = RunAnalyze;
  return cmd;
}

std::unique_ptr<cli::Command> ServeCommand() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "serve";
  cmd->Short = "Serve command starts a server for Quorvex info APIs";
  cmd->Version = kVersion;
  cmd->PreRunE = runUpdateBinary;
  cmd->RunE = serve;
  return cmd;
}

std::unique_ptr<cli::Command> UpdateCommand() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "update";
  cmd->Short = "Update the Binary Version";
  cmd->Version = kVersion;
  cmd->RunE = runUpdateBinary;
  return cmd;
}

std::unique_ptr<cli::Command> RootCommand() {
  auto root = std::make_unique<cli::Command>();
  root->Use = "Quorvex";
  root->Long = global::LongHelp();
  root->Version = kVersion;
  root->SilenceUsage = true;
  root->CompletionProgram = std::string(global::ProductWord);
  root->SetUsageLayout(Layout());
  root->PersistentPreRunE = loadDotEnv;
  root->PreRunE = runUpdateBinary;
  root->RunE = Run;

  auto analyze = AnalyzeCommand();
  AttachAnalyzeCLIFlags(*analyze);
  root->AddCommand(std::move(analyze));
  auto serveCmd = ServeCommand();
  AttachServerCLIFlags(*serveCmd);
  root->AddCommand(std::move(serveCmd));
  root->AddCommand(UpdateCommand());
  AttachCLIFlags(*root);
  return root;
}

int ExitStatus(const support::error& err) {
  if (!err) return 0;
  // A restarted executable's status passes through its parent unchanged.
  if (const auto* child = support::As<ChildExitError>(err)) return child->status;
  if (support::Is(err, errs::ErrJobAborted)) return 2;
  if (support::Is(err, errs::ErrParentExited)) return 0;
  return 1;
}

}  // namespace quorvex::cmd
