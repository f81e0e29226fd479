// Child processes: the one place that knows how a program is started, fed,
// read and stopped on this operating system.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/context.h"
#include "support/result.h"

namespace quorvex::platform {

// Every field has a default, so designated initializers may name only the
// fields they need.
struct ProcessSpec {
  // Program and its arguments. argv[0] without a slash is looked up on PATH;
  // with one it is taken as a path (relative ones against workDir). No shell
  // is involved: every element reaches the program unchanged.
  std::vector<std::string> argv{};
  std::string workDir{};                     // empty: current directory
  std::map<std::string, std::string> env{};  // merged over the current environment (entries win)
  bool inheritEnv = true;                    // false: only `env`
  std::string stdinData{};                   // written to the child's stdin, then closed
  // Optional streaming sinks, called from the thread that runs RunProcess with
  // chunks as they arrive; the captured text is still returned in
  // ProcessResult unless captureOutput is false.
  std::function<void(std::string_view)> onStdout{};
  std::function<void(std::string_view)> onStderr{};
  bool captureOutput = true;
  bool mergeStderr = false;  // stderr into the stdout stream
  // The program (here, and on Windows everything it starts) is killed when
  // this process dies, even by a kill that gives it no chance to clean up: a
  // helper that must never outlive the client (a tunnel).
  bool dieWithParent = false;
};

struct ProcessResult {
  int exitCode = -1;  // exit status; 128+signal when killed by a signal (shell convention)
  bool signaled = false;
  bool canceled = false;  // the context ended it
  std::string out{};
  std::string err{};
};

// Runs the process to its end (the program exited and its output streams
// closed). When `ctx` is done first, the whole process group (children and
// grandchildren) is sent SIGTERM, then SIGKILL after `killGrace`, reaped, and
// the result has canceled=true. A program that cannot be started is an error
// whose text names the program.
support::Result<ProcessResult> RunProcess(const ProcessSpec& spec, const support::Context& ctx,
                                          std::chrono::milliseconds killGrace = std::chrono::milliseconds(2000));

// Argument vector that runs one command line through the system shell:
// {"/bin/sh", "-c", line} here, {"cmd.exe", "/c", line} on Windows.
std::vector<std::string> ShellArgv(std::string_view commandLine);
// The command line that ShellArgv's shell runs for a line written for the
// Windows shell. Here its built-in `type <file>...` (print the files) becomes
// `cat -- <file>...`, so that a discovery command that prints a generated
// list means the same on every system; the files must be plain words (no
// quotes or shell characters), and every other line is returned unchanged.
// Unchanged on Windows.
std::string ShellCommandLine(std::string_view commandLine);
// Argument vector that runs a PowerShell command, `args` appended each quoted
// for the shell that runs it: `pwsh -Command` when pwsh is on PATH, else the
// system shell here; `powershell` on Windows.
std::vector<std::string> PowerShellArgv(std::string_view command, const std::vector<std::string>& args = {});
// PowerShell's literal string for one argument.
std::string PowerShellQuote(std::string_view arg);
// Quotes one argument so that it arrives whole through ShellArgv's shell
// (single quotes here, double quotes for cmd.exe on Windows).
std::string ShellQuote(std::string_view arg);
// Quotes the path of the program a ShellArgv command line starts with: as
// ShellQuote here; on Windows in plain double quotes, the only quoting by
// which cmd.exe finds a program whose path holds blanks or its special
// characters (a path holds no double quote).
std::string ShellQuoteProgram(std::string_view path);
// The file name of the wrapper script `base` that a project keeps in its root
// to run its build tool: "gradlew" here, "gradlew.bat" on Windows.
std::string WrapperScriptName(std::string_view base);
// The argument vector that runs the wrapper script `base` kept in `folder`,
// for a program started in `folder`: {"/bin/sh", "<folder>/gradlew"} here,
// {"cmd.exe", "/c", "gradlew.bat"} on Windows (batch files run through the
// command interpreter).
std::vector<std::string> WrapperScriptArgv(const std::string& folder, std::string_view base);
// "name" here, "name.exe" on Windows.
std::string ExecutableName(std::string_view base);
// Looks a program up on PATH (absolute entries only); empty when absent. A
// name holding a slash is returned as given when it names an executable file.
std::string FindExecutable(std::string_view name);

}  // namespace quorvex::platform
