// The operating system's runner: the policy of every program the client
// starts, in one place. The process layer starts, feeds, reads and stops the
// child; here a run's description becomes its argument vector, the time limit
// a context, the output cap a bound on what is kept, and the way it ended one
// error.
#include <string_view>
#include <tuple>

#include "foundation/execute/runner.h"
#include "platform/console_output.h"
#include "platform/process.h"
#include "support/duration.h"
#include "support/format.h"

namespace quorvex::execute {
namespace {

std::vector<std::string> ShellArgvOf(const CommandLine& command) {
  if (command.shell == Shell::System) {
    // A line written for the Windows shell means the same here.
    std::string line = platform::ShellCommandLine(command.line);
    for (const auto& a : command.args) line += " " + platform::ShellQuote(a);
    return platform::ShellArgv(line);
  }
  return platform::PowerShellArgv(command.line, command.args);
}

std::string SignalText(int sig) {
  switch (sig) {
    case 1: return "hangup";
    case 2: return "interrupt";
    case 3: return "quit";
    case 6: return "aborted";
    case 9: return "killed";
    case 11: return "segmentation fault";
    case 13: return "broken pipe";
    case 15: return "terminated";
    default: return "signal " + std::to_string(sig);
  }
}

// What the messages call the program.
std::string NameOf(const RunSpec& spec) {
  if (const auto* program = std::get_if<Program>(&spec.command)) return program->path;
  return std::get<CommandLine>(spec.command).line;
}

void Echo(std::FILE* to, std::string_view chunk) {
  if (to == nullptr) return;
  (void)platform::WriteOutput(to, chunk);
}

// Keeps a stream's output in `into` while the run asks for it, up to its
// cap; what goes past the cap is dropped and marks the result truncated.
void Keep(const RunSpec& spec, RunResult& result, std::string& into, std::string_view chunk) {
  if (!spec.capture) return;
  const size_t room = spec.outputCap > into.size() ? spec.outputCap - into.size() : 0;
  if (chunk.size() > room) {
    result.truncated = true;
    chunk = chunk.substr(0, room);
  }
  into.append(chunk);
}

// What the process layer runs: the streams echoed and kept into `result`.
platform::ProcessSpec ProcessSpecOf(const RunSpec& spec, RunResult& result) {
  platform::ProcessSpec process{.argv = Argv(spec), .workDir = spec.dir, .env = spec.env};
  process.stdinData = spec.stdinData.value_or(std::string());
  process.dieWithParent = spec.dieWithParent;
  // Kept here rather than by the process layer, so that the cap holds.
  process.captureOutput = false;
  process.onStdout = [&spec, &result](std::string_view chunk) {
    Echo(spec.echoOut, chunk);
    Keep(spec, result, result.out, chunk);
  };
  process.onStderr = [&spec, &result](std::string_view chunk) {
    Echo(spec.echoErr, chunk);
    Keep(spec, result, result.err, chunk);
  };
  return process;
}

// The exit code and the error of a program that ran: its failure, who ended
// it, or the output it printed past the cap.
void RecordEnd(const support::Context& ctx, const RunSpec& spec, const platform::ProcessResult& ran,
               RunResult& result) {
  std::string failure;
  if (ran.signaled) {
    result.exitCode = -1;
    failure = "signal: " + SignalText(ran.exitCode - 128);
  } else {
    result.exitCode = ran.exitCode;
    if (ran.exitCode != 0) failure = support::Sprintf("exit status %d", ran.exitCode);
  }
  if (ran.canceled) {
    // Whoever ended it says so: the caller's context, else the time limit.
    if (ctx.Done()) {
      result.error = support::Wrap(failure.empty() ? "stopped" : failure, ctx.Err());
    } else {
      result.error =
          support::Errorf("%s did not finish within %s", NameOf(spec), support::FormatDuration(spec.timeLimit));
    }
  } else if (!failure.empty()) {
    result.error = support::New(failure);
  } else if (result.truncated) {
    result.error = support::Errorf("%s printed more than %d bytes on a stream; the rest was dropped", NameOf(spec),
                                   spec.outputCap);
  }
}

}  // namespace

std::vector<std::string> Argv(const RunSpec& spec) {
  if (const auto* program = std::get_if<Program>(&spec.command)) {
    std::vector<std::string> argv{program->path};
    argv.insert(argv.end(), program->args.begin(), program->args.end());
    return argv;
  }
  return ShellArgvOf(std::get<CommandLine>(spec.command));
}

RunResult SystemRunner::Run(const support::Context& ctx, const RunSpec& spec) {
  RunResult result;
  // A context that has already ended starts nothing.
  if (ctx.Done()) {
    result.error = ctx.Err();
    return result;
  }
  const platform::ProcessSpec process = ProcessSpecOf(spec, result);
  support::Context bounded = ctx;
  support::CancelHandle endLimit;
  if (spec.timeLimit.count() > 0) std::tie(bounded, endLimit) = support::WithTimeout(ctx, spec.timeLimit);
  auto ran = platform::RunProcess(process, bounded, spec.killGrace);
  if (!ran.ok()) {
    result.error = ran.err();
    return result;
  }
  result.started = true;
  RecordEnd(ctx, spec, *ran, result);
  return result;
}

}  // namespace quorvex::execute
