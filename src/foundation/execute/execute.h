// Running a command as a child process: through the shell for command lines
// that the user wrote (the job file's own commands), or as a program with an
// argument list for callers that pass data values. Output goes to memory,
// the console and a file in the temporary folder, as the options say.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/lumber/logger.h"
#include "support/context.h"
#include "support/error.h"
#include "support/result.h"

namespace quorvex::execute {

struct ExecOptions {
  // The child's own variables ("NAME=value"); empty: the child inherits the
  // process environment unchanged.
  std::vector<std::string> Env;
  bool WriteToBuffer = false;  // collect standard output and error for the result
  bool StreamStdio = false;    // copy them to the console as they come
  // A plain file name in the system's temporary folder that receives both
  // streams; empty for none.
  std::string StdioFileName;
  std::string Cwd;  // working directory; empty: the current one
  // Shell for the command line: empty or "cmd.exe" is the system shell,
  // "powershell.exe" (or "powershell", "pwsh") PowerShell; any other name is
  // looked up on the search path and run as `<shell> -c <line>`.
  std::string Shell;
  // No shell at all: the name is the program and the arguments reach it
  // unchanged. For callers whose arguments are data.
  bool NoShell = false;
  // When the context ends, the child's process group is asked to stop and,
  // after this long, killed.
  std::chrono::milliseconds KillGrace{2000};
  // The child dies with this process, even when it is killed outright.
  bool DieWithParent = false;
};

struct ExecResult {
  std::string Stdout;
  std::string Stderr;
  int ExitCode = 0;
  // The failure to start, or of the child: its exit status, or the signal
  // that ended it (exit code -1 then); when the context ended it, the error
  // also wraps the context's error.
  support::error Error;
};

// A command line passed between the framework builders and the discovery runner.
struct CmdWithArgs {
  std::string Cmd;
  std::vector<std::string> Args;
};

class ExecTask {
 public:
  // An empty task; NewExecTask makes usable ones.
  ExecTask() = default;

  // Runs the child and waits for it. A task runs once; a second call is an
  // error. A context that has already ended starts nothing and is returned as
  // the start failure.
  ExecResult Run();

  const std::string& Name() const { return name_; }
  const std::vector<std::string>& Args() const { return args_; }
  // The options with `Env` merged with the process environment.
  const ExecOptions& Options() const { return options_; }
  // The resolved path of the shell (or of the program without a shell).
  const std::string& Path() const { return path_; }
  // True once the child has been waited for.
  bool Done() const { return done_; }

 private:
  friend support::Result<std::unique_ptr<ExecTask>> NewExecTask(const support::Context& ctx, std::string name,
                                                                lumber::Logger& logger, std::vector<std::string> args,
                                                                ExecOptions options);

  std::string name_;
  std::vector<std::string> args_;
  ExecOptions options_;
  std::string path_;
  std::vector<std::string> shellArgv_;  // the shell and its options before the command line
  bool powerShellQuoting_ = false;
  bool windowsShell_ = false;  // the line is written for the Windows shell
  bool started_ = false;
  bool done_ = false;
  support::Context ctx_;
};

// Prepares a task. The shell is looked up at once; when it cannot be found,
// that is logged at fatal level and the fatal exit error comes back, for the
// caller to pass up. When `StdioFileName` is set the file is created or
// emptied now. When `Env` is set it is merged: its entries in order, then
// every process variable whose name (compared exactly) they do not set.
support::Result<std::unique_ptr<ExecTask>> NewExecTask(const support::Context& ctx, std::string name,
                                                       lumber::Logger& logger, std::vector<std::string> args,
                                                       ExecOptions options);

// Where the stdio file of that name is written: a folder private to this
// process. Empty for a name that is not a plain file name.
std::optional<std::string> StdioFilePath(const std::string& name);

// The merged environment list described at NewExecTask, from explicit lists.
std::vector<std::string> MergeEnv(const std::vector<std::string>& own, const std::vector<std::string>& process);

}  // namespace quorvex::execute
