#include "packaging/gitclient/git_command.h"

#include "foundation/execute/execute.h"
#include "platform/process.h"
#include "support/strings.h"

namespace quorvex::gitclient {

support::Result<std::string> GitCommand::Run(std::vector<std::string> args) const {
  execute::ExecOptions options;
  options.NoShell = true;
  options.WriteToBuffer = true;
  options.Cwd = dir_;
  QVX_TRY_ASSIGN(auto task, execute::NewExecTask(ctx_, git_, logger_, std::move(args), std::move(options)));
  execute::ExecResult result = task->Run();
  if (result.Error) return result.Error;
  return support::TrimSpace(result.Stdout);
}

std::string FindGit() {
  return platform::FindExecutable(platform::ExecutableName("git"));
}

}  // namespace quorvex::gitclient
