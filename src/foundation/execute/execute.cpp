#include "foundation/execute/execute.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/temp_folder.h"
#include "support/format.h"

namespace quorvex::execute {
namespace {

namespace fs = std::filesystem;

std::string EntryName(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

bool IsShellName(const std::string& shell, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (shell == n) return true;
  }
  return false;
}

// PowerShell's literal string: single quotes, an inner quote doubled.
std::string PowerShellQuote(std::string_view arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') {
      out += "''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace

// Command output files go to a folder private to this process, made once on
// first use and removed at exit: a fixed name in the shared temporary folder
// could be planted or read by another user. Only a plain name is accepted.
std::optional<std::string> StdioFilePath(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos) {
    return std::nullopt;
  }
  static const std::optional<platform::TempFolder> folder = []() -> std::optional<platform::TempFolder> {
    auto made = platform::TempFolder::Make("quorvex-stdio-");
    if (!made.ok()) return std::nullopt;
    return std::move(*made);
  }();
  if (!folder) return std::nullopt;
  return (fs::path(folder->path()) / name).string();
}

namespace {

void PrepareStdioFile(const std::string& name) {
  auto path = StdioFilePath(name);
  if (!path) return;
  // Command output may hold anything: readable by its owner only.
  (void)platform::OutputFile::Create(*path, 0600);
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

void WriteConsole(std::FILE* stream, std::string_view chunk) {
  std::fwrite(chunk.data(), 1, chunk.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::vector<std::string> MergeEnv(const std::vector<std::string>& own, const std::vector<std::string>& process) {
  std::vector<std::string> merged = own;
  std::set<std::string> names;
  for (const auto& e : own) names.insert(EntryName(e));
  for (const auto& e : process) {
    if (!names.contains(EntryName(e))) merged.push_back(e);
  }
  return merged;
}

support::Result<std::unique_ptr<ExecTask>> NewExecTask(const support::Context& ctx, std::string name,
                                                       lumber::Logger& logger, std::vector<std::string> args,
                                                       ExecOptions options) {
  auto task = std::make_unique<ExecTask>();

  std::string shell = options.Shell.empty() ? "cmd.exe" : options.Shell;
  std::string lookup;
  if (options.NoShell) {
    lookup = name;
  } else if (IsShellName(shell, {"cmd.exe", "cmd"})) {
    task->windowsShell_ = true;
    task->shellArgv_ = platform::ShellArgv("");
    task->shellArgv_.pop_back();
    lookup = task->shellArgv_.front();
  } else if (IsShellName(shell, {"powershell.exe", "powershell", "pwsh", "pwsh.exe"})) {
    task->shellArgv_ = platform::PowerShellArgv("");
    task->shellArgv_.pop_back();
    lookup = task->shellArgv_.front();
    task->powerShellQuoting_ = lookup == "pwsh" || lookup == "powershell";
  } else {
    task->shellArgv_ = {shell, "-c"};
    lookup = shell;
  }

  std::string path = platform::FindExecutable(lookup);
  if (path.empty() && !options.NoShell) {
    auto err = support::New(support::Sprintf("exec: %q: executable file not found in $PATH", lookup));
    return logger.Fatalf("failed to find path for %s, error:%v", shell, err);
  }
  if (!task->shellArgv_.empty()) task->shellArgv_.front() = path;

  if (!options.StdioFileName.empty()) PrepareStdioFile(options.StdioFileName);

  if (!options.Env.empty()) {
    std::vector<std::string> process;
    for (const auto& [k, v] : platform::Environ()) process.push_back(k + "=" + v);
    options.Env = MergeEnv(options.Env, process);
  }

  task->name_ = std::move(name);
  task->args_ = std::move(args);
  task->options_ = std::move(options);
  task->path_ = path.empty() ? task->name_ : path;
  task->ctx_ = ctx;
  return task;
}

ExecResult ExecTask::Run() {
  ExecResult result;
  if (started_) {
    result.Error = support::New("exec: already started");
    return result;
  }
  started_ = true;
  done_ = false;

  platform::ProcessSpec spec;
  if (options_.NoShell) {
    spec.argv.push_back(name_);
    spec.argv.insert(spec.argv.end(), args_.begin(), args_.end());
  } else {
    // The command itself is the user's command line; each further argument
    // is quoted so that it reaches the command whole.
    std::string line = windowsShell_ ? platform::ShellCommandLine(name_) : name_;
    for (const auto& a : args_) line += " " + (powerShellQuoting_ ? PowerShellQuote(a) : platform::ShellQuote(a));
    spec.argv = shellArgv_;
    spec.argv.push_back(line);
  }
  spec.workDir = options_.Cwd;
  if (!options_.Env.empty()) {
    spec.inheritEnv = false;
    for (const auto& entry : options_.Env) {
      auto eq = entry.find('=');
      if (eq == std::string::npos) continue;                 // a bare name only hides the process variable
      spec.env[entry.substr(0, eq)] = entry.substr(eq + 1);  // a later duplicate wins
    }
  }

  // The output file prepared for this command, written at its end; nothing
  // when it was not prepared or something else stands at its name.
  std::optional<platform::OutputFile> stdioFile;
  if (auto path = StdioFilePath(options_.StdioFileName)) {
    if (platform::Lstat(*path).ok()) {
      auto file = platform::OutputFile::Open(*path, 0600, platform::ExistingFile::Append);
      if (file.ok()) stdioFile.emplace(std::move(*file));
    }
  }

  spec.captureOutput = options_.WriteToBuffer;
  spec.dieWithParent = options_.DieWithParent;
  auto sink = [&](std::FILE* console, std::string_view chunk) {
    if (options_.StreamStdio) WriteConsole(console, chunk);
    if (stdioFile) (void)stdioFile->Write(chunk);
  };
  if (options_.StreamStdio || stdioFile) {
    spec.onStdout = [&](std::string_view chunk) { sink(stdout, chunk); };
    spec.onStderr = [&](std::string_view chunk) { sink(stderr, chunk); };
  }

  // A context that has already ended starts nothing: a start failure.
  if (ctx_.Done()) {
    result.Error = ctx_.Err();
    return result;
  }
  auto run = platform::RunProcess(spec, ctx_, options_.KillGrace);
  if (!run.ok()) {
    result.Error = run.err();
    return result;
  }

  const platform::ProcessResult& pr = *run;
  std::string failure;
  if (pr.signaled) {
    result.ExitCode = -1;
    failure = "signal: " + SignalText(pr.exitCode - 128);
  } else if (pr.exitCode != 0) {
    result.ExitCode = pr.exitCode;
    failure = support::Sprintf("exit status %d", pr.exitCode);
  }
  if (!failure.empty()) {
    // A child the context ended says so through its error.
    result.Error = pr.canceled && ctx_.Err() ? support::Wrap(failure, ctx_.Err()) : support::New(failure);
  }
  done_ = true;
  if (options_.WriteToBuffer) {
    result.Stdout = pr.out;
    result.Stderr = pr.err;
  }
  return result;
}

}  // namespace quorvex::execute
