#include "discovery/testdiscoverer/run_command.h"

#include "foundation/lumber/logger.h"

namespace quorvex::testdiscoverer {

execute::ExecResult RunCommand(const support::Context& ctx, lumber::Logger& logger, const std::string& cmd,
                               const std::vector<std::string>& args, const std::string& cwd) {
  execute::ExecOptions options;
  options.WriteToBuffer = true;
  options.Cwd = cwd;
  auto task = execute::NewExecTask(ctx, cmd, logger, args, options);
  if (!task.ok()) {
    // No shell to run it in: the command failed to start.
    execute::ExecResult failed;
    failed.Error = task.err();
    return failed;
  }
  return (*task)->Run();
}

}  // namespace quorvex::testdiscoverer
