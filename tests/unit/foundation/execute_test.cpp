#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/wait_until.h"
#include "common/written_text.h"
#include "foundation/execute/execute.h"
#include "foundation/lumber/lumber.h"
#include "platform/system.h"
#include "platform/temp_folder.h"

namespace quorvex::execute {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quorvex::testing::ReadAll;
using quorvex::testing::WaitUntil;

// A task as NewExecTask prepares it, with a logger of its own; nullptr (and
// a failed test) when it cannot be prepared.
std::unique_ptr<ExecTask> Task(const support::Context& ctx, std::string name, std::vector<std::string> args,
                               ExecOptions opts) {
  lumber::RecordingLogger log;
  auto task = NewExecTask(ctx, std::move(name), log, std::move(args), std::move(opts));
  EXPECT_TRUE(task.ok()) << task.err().Error();
  return task.ok() ? std::move(*task) : nullptr;
}

ExecResult RunLine(const std::string& name, std::vector<std::string> args, ExecOptions opts,
                   support::Context ctx = support::Context::Background()) {
  auto task = Task(ctx, name, std::move(args), std::move(opts));
  EXPECT_NE(task, nullptr);
  return task->Run();
}

TEST(ExecTask, ExitCodesAndSplitOutput) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool buffer;
    std::string out, err;
    int code;
    std::string error;  // empty: no error
  } cases[] = {
      {"echo out; echo err >&2; exit 3", {}, true, "out\n", "err\n", 3, "exit status 3"},
      {"echo fine", {}, true, "fine\n", "", 0, ""},
      {"echo unseen; exit 4", {}, false, "", "", 4, "exit status 4"},
      // A command the shell cannot start still runs the shell: its status is the result.
      {"qvx-no-such-command-here", {}, true, "", "", 127, "exit status 127"},
      {"kill -9 $$", {}, true, "", "", -1, "signal: killed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExecOptions opts;
    opts.WriteToBuffer = c.buffer;
    auto r = RunLine(c.name, c.args, opts);
    EXPECT_EQ(r.ExitCode, c.code);
    EXPECT_EQ(r.Stdout, c.out);
    if (c.code != 127) {
      EXPECT_EQ(r.Stderr, c.err);
    }
    EXPECT_EQ(r.Error.Error(), c.error);
  }
}

TEST(ExecTask, ArgumentsArriveWhole) {
  const std::vector<std::string> args = {"a b", "it's \"quoted\"", "$HOME;`id`|x", "", "tab\there"};
  std::string want;
  for (const auto& a : args) want += "[" + a + "]";

  ExecOptions shell;
  shell.WriteToBuffer = true;
  auto r = RunLine("printf '[%s]'", args, shell);
  EXPECT_FALSE(r.Error) << r.Error.Error();
  EXPECT_EQ(r.Stdout, want);

  ExecOptions direct = shell;
  direct.NoShell = true;
  std::vector<std::string> withFormat = {"[%s]"};
  withFormat.insert(withFormat.end(), args.begin(), args.end());
  r = RunLine("printf", withFormat, direct);
  EXPECT_FALSE(r.Error) << r.Error.Error();
  EXPECT_EQ(r.Stdout, want);
}

TEST(ExecTask, StartFailureSetsOnlyTheError) {
  auto dir = platform::TempFolder::Make("qvx-exec-start");
  ASSERT_TRUE(dir.ok());
  ExecOptions missingDir;
  missingDir.WriteToBuffer = true;
  missingDir.Cwd = dir->path() + "/no-such-folder";
  ExecOptions noProgram;
  noProgram.WriteToBuffer = true;
  noProgram.NoShell = true;
  struct Case {
    const char* what;
    std::string name;
    ExecOptions opts;
  } cases[] = {
      {"working directory missing", "echo never", missingDir},
      // Without a shell a missing program is a start failure, not an exit status.
      {"program missing", "qvx-no-such-program", noProgram},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto task = Task(support::Context::Background(), c.name, {}, c.opts);
    ASSERT_NE(task, nullptr);
    auto r = task->Run();
    EXPECT_TRUE(r.Error);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Stdout, "");
    EXPECT_EQ(r.Stderr, "");
    EXPECT_FALSE(task->Done());
  }

  // A context that ended before the run starts no child at all.
  const std::string marker = dir->path() + "/ran";
  auto [ended, cancel] = support::WithCancel(support::Context::Background());
  cancel();
  auto task = Task(ended, "touch " + marker, {}, {});
  ASSERT_NE(task, nullptr);
  auto r = task->Run();
  EXPECT_TRUE(support::Is(r.Error, support::Canceled)) << r.Error.Error();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_FALSE(task->Done());
  EXPECT_FALSE(fs::exists(marker));
}

TEST(ExecTask, DefaultShellIsTheSystemShell) {
  auto task = Task(support::Context::Background(), "echo", {}, {});
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(fs::path(task->Path()).filename(), "sh");
  EXPECT_TRUE(fs::path(task->Path()).is_absolute());
  EXPECT_FALSE(task->Done());
}

TEST(ExecTask, MergeEnvKeepsOwnEntriesFirstAndComparesNamesExactly) {
  EXPECT_EQ(MergeEnv({"PATH=/x", "A=1"}, {"HOME=/h", "PATH=/usr/bin", "Path=/w", "A=0"}),
            (std::vector<std::string>{"PATH=/x", "A=1", "HOME=/h", "Path=/w"}));
  EXPECT_EQ(MergeEnv({}, {"A=1"}), (std::vector<std::string>{"A=1"}));
  EXPECT_EQ(MergeEnv({"ONLY"}, {"ONLY=1", "B=2"}), (std::vector<std::string>{"ONLY", "B=2"}));
}

TEST(ExecTask, EnvironmentIsMergedWithTheProcess) {
  platform::SetEnv("QVX_EXEC_INHERITED", "from-process");
  platform::SetEnv("Qvx_Exec_Case", "lower");
  platform::SetEnv("QVX_EXEC_OVERRIDE", "old");
  ExecOptions opts;
  opts.WriteToBuffer = true;
  opts.Env = {"QVX_EXEC_OVERRIDE=new", "QVX_EXEC_CASE=upper", "QVX_EXEC_OWN=a=b"};
  auto task =
      Task(support::Context::Background(),
           "echo \"$QVX_EXEC_OVERRIDE|$QVX_EXEC_INHERITED|$QVX_EXEC_CASE|$Qvx_Exec_Case|$QVX_EXEC_OWN\"", {}, opts);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->Options().Env.front(), "QVX_EXEC_OVERRIDE=new");
  auto r = task->Run();
  EXPECT_EQ(r.Stdout, "new|from-process|upper|lower|a=b\n");

  // No own variables: the process environment unchanged.
  opts.Env.clear();
  r = RunLine("echo \"$QVX_EXEC_OVERRIDE\"", {}, opts);
  EXPECT_EQ(r.Stdout, "old\n");
  platform::UnsetEnv("QVX_EXEC_INHERITED");
  platform::UnsetEnv("Qvx_Exec_Case");
  platform::UnsetEnv("QVX_EXEC_OVERRIDE");
}

TEST(ExecTask, WorkingDirectoryAndConsoleStreaming) {
  auto dir = platform::TempFolder::Make("qvx-exec");
  ASSERT_TRUE(dir.ok());
  ExecOptions opts;
  opts.Cwd = dir->path();
  opts.StreamStdio = true;
  opts.WriteToBuffer = true;
  ::testing::internal::CaptureStdout();
  auto r = RunLine("pwd", {}, opts);
  std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(fs::canonical(r.Stdout.substr(0, r.Stdout.size() - 1)), fs::canonical(dir->path()));
  EXPECT_EQ(console, r.Stdout);
}

// A line written for the Windows shell prints a file with its built-in
// `type`; the other shells keep their own `type`.
TEST(ExecTask, TheWindowsShellsTypePrintsAFile) {
  auto dir = platform::TempFolder::Make("qvx-exec-type");
  ASSERT_TRUE(dir.ok());
  std::ofstream(fs::path(dir->path()) / "names.txt") << "Load1\nLoad2\n";
  ExecOptions opts;
  opts.Cwd = dir->path();
  opts.WriteToBuffer = true;
  auto r = RunLine("type names.txt", {}, opts);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout, "Load1\nLoad2\n");

  opts.Shell = "/bin/sh";
  auto own = RunLine("type names.txt", {}, opts);
  EXPECT_NE(own.Stdout, "Load1\nLoad2\n");
}

TEST(ExecTask, StdioFileIsEmptiedThenReceivesBothStreams) {
  const std::string name = "qvx-exec-test.log";
  const auto where = StdioFilePath(name);
  ASSERT_TRUE(where.has_value());
  const fs::path path = *where;
  // The file sits in a folder of this process's own, not in the shared one.
  EXPECT_NE(path.parent_path(), fs::path(platform::SystemTempDir()));
  EXPECT_EQ(fs::status(path.parent_path()).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  {
    std::ofstream old(path);
    old << "stale content\n";
  }
  ExecOptions opts;
  opts.StdioFileName = name;
  auto task = Task(support::Context::Background(), "echo to-out; echo to-err >&2", {}, opts);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(ReadAll(path), "");
  EXPECT_EQ(fs::status(path).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  auto r = task->Run();
  EXPECT_FALSE(r.Error);
  std::string content = ReadAll(path);
  EXPECT_NE(content.find("to-out\n"), std::string::npos) << content;
  EXPECT_NE(content.find("to-err\n"), std::string::npos) << content;
  EXPECT_EQ(r.Stdout, "");  // no buffer asked for
  fs::remove(path);

  // A file removed after the task was made is not created again by the run.
  task = Task(support::Context::Background(), "echo again", {}, opts);
  ASSERT_NE(task, nullptr);
  fs::remove(path);
  r = task->Run();
  EXPECT_FALSE(r.Error);
  EXPECT_FALSE(fs::exists(path));

  // A name that would leave the private folder is not used.
  opts.StdioFileName = "../qvx-escape.log";
  EXPECT_FALSE(StdioFilePath(opts.StdioFileName).has_value());
  r = RunLine("echo x", {}, opts);
  EXPECT_FALSE(fs::exists(path.parent_path().parent_path() / "qvx-escape.log"));
}

TEST(ExecTask, CancellationKillsTheWholeProcessGroup) {
  auto dir = platform::TempFolder::Make("qvx-exec-cancel");
  ASSERT_TRUE(dir.ok());
  const std::string pidFile = dir->path() + "/grandchild.pid";
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  ExecOptions opts;
  opts.KillGrace = 200ms;
  auto task = Task(ctx, "sleep 30 & echo $! > " + pidFile + "; wait", {}, opts);
  ASSERT_NE(task, nullptr);
  std::chrono::steady_clock::time_point cancelled;
  std::thread canceller([&, &c = cancel] {
    // The grandchild runs once its whole process id is written.
    EXPECT_TRUE(WaitUntil([&] { return ReadAll(pidFile).ends_with('\n'); }));
    cancelled = std::chrono::steady_clock::now();
    c();
  });
  auto r = task->Run();
  const auto returned = std::chrono::steady_clock::now();
  canceller.join();
  // Not the grandchild's 30 s: the grace and a signal's delivery, many times over.
  EXPECT_LT(returned - cancelled, 10s);
  ASSERT_TRUE(r.Error);
  EXPECT_TRUE(support::Is(r.Error, support::Canceled)) << r.Error.Error();
  EXPECT_EQ(r.ExitCode, -1);  // ended by a signal
  EXPECT_TRUE(task->Done());

  std::string pid = ReadAll(pidFile);
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  ASSERT_FALSE(pid.empty());
  // A killed orphan may linger a moment as a zombie until its new parent reaps it.
  const auto ended = [&] {
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("State:")) return line.find('Z') != std::string::npos;
    }
    return true;  // gone
  };
  EXPECT_TRUE(WaitUntil(ended)) << "the background sleep " << pid << " survived";
}

TEST(ExecTask, RunsOnce) {
  auto task = Task(support::Context::Background(), "true", {}, {});
  ASSERT_NE(task, nullptr);
  EXPECT_FALSE(task->Run().Error);
  EXPECT_EQ(task->Run().Error.Error(), "exec: already started");
}

TEST(ExecTask, MissingShellIsFatal) {
  lumber::RecordingLogger log;
  ExecOptions opts;
  opts.Shell = "qvx-no-such-shell";
  // The fatal line comes with the error that ends the run with status 1.
  auto task = NewExecTask(support::Context::Background(), "echo", log, {}, opts);
  ASSERT_FALSE(task.ok());
  const support::ExitError* exit = support::AsExitError(task.err());
  ASSERT_NE(exit, nullptr) << task.err().Error();
  EXPECT_EQ(exit->status, 1);
  auto fatal = log.Messages(lumber::Level::Fatal);
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_TRUE(fatal[0].starts_with("failed to find path for qvx-no-such-shell, error:")) << fatal[0];

  // PowerShell falls back to the system shell where it is not installed.
  opts.Shell = "powershell.exe";
  opts.WriteToBuffer = true;
  auto ps = Task(support::Context::Background(), "echo", {"it's"}, opts);
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(ps->Run().Stdout, "it's\n");
}

}  // namespace
}  // namespace quorvex::execute
