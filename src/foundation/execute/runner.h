// Starting a program: the one way every part of the client runs another
// program. A RunSpec says what runs (a program with its argument list, or a
// command line the user wrote, which alone goes through a shell), where, with
// which variables, for how long, and how much of its output is kept. Callers
// hold a ProgramRunner; `cmd` lends them the SystemRunner, tests a recording
// one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/context.h"
#include "support/error.h"

namespace quorvex::execute {

// A program started directly, no shell: every argument reaches it unchanged,
// so values from files, answers or the environment can never change what
// runs. A name without a path separator is looked up on the search path.
struct Program {
  std::string path;
  std::vector<std::string> args{};
  bool operator==(const Program&) const = default;
};

enum class Shell {
  System,      // /bin/sh -c here, cmd.exe /c on Windows
  PowerShell,  // pwsh -Command when present (else the system shell), powershell on Windows
};

// A command line the user wrote (the job file's local commands, its
// discovery command): the only thing that runs through a shell, as users
// expect. `args` follow the line, each quoted for the shell so that it
// arrives whole.
struct CommandLine {
  std::string line;
  std::vector<std::string> args{};
  Shell shell = Shell::System;
  bool operator==(const CommandLine&) const = default;
};

// What runs, as its caller chose: a program or a command line. Never inferred
// from the text or its arguments.
using Command = std::variant<Program, CommandLine>;

// What was kept of one output stream beyond which the rest is dropped.
inline constexpr size_t kDefaultOutputCap = size_t{32} << 20;
// How long a `--version` probe of a helper may take before it is ended.
inline constexpr std::chrono::milliseconds kVersionProbeLimit = std::chrono::seconds(60);

// Every field but `command` has a default, so designated initialisers name
// only what differs.
struct RunSpec {
  Command command;
  std::string dir{};                         // empty: the current folder
  std::map<std::string, std::string> env{};  // set over the process environment
  // Ends the program (as a cancellation does) when it runs longer; zero: only
  // the context bounds it.
  std::chrono::milliseconds timeLimit{0};
  // On cancellation or time-out the program's whole process group is asked to
  // stop, and killed after this long.
  std::chrono::milliseconds killGrace{2000};
  bool capture = true;  // keep stdout and stderr in the result
  size_t outputCap = kDefaultOutputCap;
  // Copies of the two streams as they arrive (the console, say); null for none.
  std::FILE* echoOut = nullptr;
  std::FILE* echoErr = nullptr;
  // Standard input: none (end of input at once) unless given.
  std::optional<std::string> stdinData{};
  // The program dies with this process, even when the client is killed
  // outright: for a helper that must never outlive the client (a tunnel).
  bool dieWithParent = false;
};

struct RunResult {
  std::string out;  // empty unless captured
  std::string err;
  // The exit status; -1 when a signal ended the program, 0 when it never
  // started.
  int exitCode = 0;
  bool started = false;
  bool truncated = false;  // a stream passed the output cap; the rest was dropped
  // Nil only for a program that exited with status 0 within its limits.
  // Otherwise the start failure, "exit status N", "signal: <name>", the time
  // limit, or the failure wrapping the context's error when the context ended
  // the program; a passed output cap when nothing else failed.
  support::error error;
};

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // Runs the program to its end; a context that has already ended starts
  // nothing. Safe to call from several threads at once.
  virtual RunResult Run(const support::Context& ctx, const RunSpec& spec) = 0;
};

// The runner of the operating system.
class SystemRunner final : public ProgramRunner {
 public:
  RunResult Run(const support::Context& ctx, const RunSpec& spec) override;
};

// The argument vector that `spec` starts: the program and its arguments, or
// the shell, its option and the whole line. For logs and tests.
std::vector<std::string> Argv(const RunSpec& spec);

}  // namespace quorvex::execute
