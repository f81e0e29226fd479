#include "discovery/testdiscoverer/run_command.h"

#include <memory>

#include "foundation/lumber/logger.h"

namespace quorvex::testdiscoverer {

execute::ExecResult RunCommand(const support::Context& ctx, lumber::Logger& logger, const std::string& cmd,
                               const std::vector<std::string>& args, const std::string& cwd) {
  // The task only logs through the logger; it does not keep it beyond the run.
  std::shared_ptr<lumber::Logger> borrowed(std::shared_ptr<lumber::Logger>(), &logger);
  execute::ExecOptions options;
  options.WriteToBuffer = true;
  options.Cwd = cwd;
  auto task = execute::NewExecTask(ctx, cmd, borrowed, args, options);
  if (!task) {
    execute::ExecResult failed;
    failed.Error = support::New("no shell to run the discovery command");
    return failed;
  }
  return *task->Run();
}

}  // namespace quorvex::testdiscoverer
