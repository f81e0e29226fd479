/*
 * Runs git through the program runner with an argument list in the given folder and returns the
 * trimmed output; runner errors come back unchanged.
 */
#include "packaging/gitclient/git_command.h"

#include "foundation/execute/runner.h"
#include "platform/process.h"
#include "support/strings.h"

namespace quorvex::gitclient {

support::Result<std::string> GitCommand::Run(std::vector<std::string> args) const {
  execute::RunResult result =
      runner_.Run(ctx_, {.command = execute::Program{.path = git_, .args = std::move(args)}, .dir = dir_});
  if (result.error) return result.error;
  return support::TrimSpace(result.out);
}

std::string FindGit() {
  return platform::FindExecutable(platform::ExecutableName("git"));
}

}  // namespace quorvex::gitclient
