#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/wait_until.h"
#include "common/written_text.h"
#include "foundation/execute/runner.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/temp_folder.h"
#include "support/duration.h"

namespace quorvex::execute {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quorvex::testing::ReadAll;
using quorvex::testing::WaitUntil;

RunResult Start(RunSpec spec, const support::Context& ctx = support::Context::Background()) {
  SystemRunner runner;
  return runner.Run(ctx, spec);
}

RunResult Line(std::string line, std::vector<std::string> args = {}) {
  return Start({.command = CommandLine{.line = std::move(line), .args = std::move(args)}});
}

// True once the process with that id has ended (a killed orphan may linger a
// moment as a zombie until its new parent reaps it).
bool Ended(std::string pid) {
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  std::ifstream status("/proc/" + pid + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("State:")) return line.find('Z') != std::string::npos;
  }
  return true;
}

TEST(SystemRunner, ExitStatusOutputAndError) {
  struct Case {
    std::string line;
    bool capture;
    std::string out, err;
    int code;
    std::string error;  // empty: no error
  } cases[] = {
      {"echo out; echo err >&2; exit 3", true, "out\n", "err\n", 3, "exit status 3"},
      {"echo fine", true, "fine\n", "", 0, ""},
      {"echo unseen; exit 4", false, "", "", 4, "exit status 4"},
      // A command the shell cannot start still runs the shell: its status is the result.
      {"qvx-no-such-command-here 2>/dev/null", true, "", "", 127, "exit status 127"},
      {"kill -9 $$", true, "", "", -1, "signal: killed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = Start({.command = CommandLine{.line = c.line}, .capture = c.capture});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.error ? r.error.Error() : "", c.error);
  }
}

// Arguments reach the program whole: given to a program directly, or quoted
// for the shell after the user's line.
TEST(SystemRunner, ArgumentsArriveWhole) {
  const std::vector<std::string> args = {"a b", "it's \"quoted\"", "$HOME;`id`|x", "", "tab\there"};
  std::string want;
  for (const auto& a : args) want += "[" + a + "]";

  auto r = Line("printf '[%s]'", args);
  EXPECT_FALSE(r.error) << r.error.Error();
  EXPECT_EQ(r.out, want);

  std::vector<std::string> withFormat = {"[%s]"};
  withFormat.insert(withFormat.end(), args.begin(), args.end());
  r = Start({.command = Program{.path = "printf", .args = withFormat}});
  EXPECT_FALSE(r.error) << r.error.Error();
  EXPECT_EQ(r.out, want);

  // A program's name is never read by a shell.
  r = Start({.command = Program{.path = "echo x; touch /tmp/qvx-never"}});
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(r.error);
}

TEST(SystemRunner, ArgvNamesWhatStarts) {
  EXPECT_EQ(Argv({.command = Program{.path = "git", .args = {"a b", "c"}}}),
            (std::vector<std::string>{"git", "a b", "c"}));
  EXPECT_EQ(Argv({.command = CommandLine{.line = "npm test", .args = {"it's"}}}),
            (std::vector<std::string>{"/bin/sh", "-c", "npm test 'it'\\''s'"}));
  // A list printed with the Windows shell's type means the same here.
  EXPECT_EQ(Argv({.command = CommandLine{.line = "type tests.txt"}}),
            (std::vector<std::string>{"/bin/sh", "-c", "cat -- tests.txt"}));
}

TEST(SystemRunner, StartFailures) {
  auto dir = platform::TempFolder::Make("qvx-runner-start");
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* what;
    RunSpec spec;
  } cases[] = {
      {"folder missing", {.command = CommandLine{.line = "echo never"}, .dir = dir->path() + "/no-such-folder"}},
      // Without a shell a missing program is a start failure, not an exit status.
      {"program missing", {.command = Program{.path = "qvx-no-such-program"}}},
      {"no program", {.command = Program{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Start(c.spec);
    EXPECT_TRUE(r.error);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
  }

  // A context that ended before the run starts no child at all.
  const std::string marker = dir->path() + "/ran";
  auto [ended, cancel] = support::WithCancel(support::Context::Background());
  cancel();
  auto r = Start({.command = Program{.path = "touch", .args = {marker}}}, ended);
  EXPECT_TRUE(support::Is(r.error, support::Canceled)) << r.error.Error();
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(SystemRunner, FolderEnvironmentAndStandardInput) {
  auto dir = platform::TempFolder::Make("qvx-runner");
  ASSERT_TRUE(dir.ok());
  platform::SetEnv("QVX_RUNNER_INHERITED", "from-process");
  platform::SetEnv("QVX_RUNNER_OVERRIDE", "old");
  auto r = Start({.command = CommandLine{.line = "pwd; echo \"$QVX_RUNNER_OVERRIDE|$QVX_RUNNER_INHERITED\"; cat"},
                  .dir = dir->path(),
                  .env = {{"QVX_RUNNER_OVERRIDE", "new"}}});
  platform::UnsetEnv("QVX_RUNNER_INHERITED");
  platform::UnsetEnv("QVX_RUNNER_OVERRIDE");
  ASSERT_FALSE(r.error) << r.error.Error();
  const auto lines = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(fs::canonical(lines), fs::canonical(dir->path()));
  // No standard input unless asked: `cat` sees its end at once.
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "new|from-process\n");

  r = Start({.command = Program{.path = "cat"}, .stdinData = "given\n"});
  EXPECT_EQ(r.out, "given\n");
}

TEST(SystemRunner, OutputIsCappedAndEchoed) {
  auto r = Start({.command = CommandLine{.line = "printf 0123456789; printf abcdefgh >&2"}, .outputCap = 4});
  EXPECT_EQ(r.out, "0123");
  EXPECT_EQ(r.err, "abcd");
  EXPECT_TRUE(r.truncated);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error.Error().find("more than 4 bytes"), std::string::npos) << r.error.Error();

  // The echo gets everything, whatever is kept.
  std::FILE* echo = std::tmpfile();
  ASSERT_NE(echo, nullptr);
  r = Start({.command = CommandLine{.line = "printf out; printf err >&2"},
             .capture = false,
             .echoOut = echo,
             .echoErr = echo});
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.out, "");
  std::rewind(echo);
  char buf[16] = {};
  const size_t n = std::fread(buf, 1, sizeof buf, echo);
  std::fclose(echo);
  std::string echoed(buf, n);
  std::sort(echoed.begin(), echoed.end());
  std::string want = "outerr";
  std::sort(want.begin(), want.end());
  EXPECT_EQ(echoed, want);
}

// Cancellation and the time limit end the whole process group, also a
// member that ignores the polite signals.
TEST(SystemRunner, CancellationAndTimeLimitEndTheProcessGroup) {
  for (bool byTimeLimit : {false, true}) {
    SCOPED_TRACE(byTimeLimit ? "time limit" : "cancellation");
    // A short limit may end the shell on a busy machine before it has started
    // the grandchild, which leaves nothing to show: a longer one is tried then.
    for (auto limit = std::chrono::milliseconds(byTimeLimit ? 300 : 0);; limit *= 4) {
      auto dir = platform::TempFolder::Make("qvx-runner-cancel");
      ASSERT_TRUE(dir.ok());
      const std::string pidFile = dir->path() + "/grandchild.pid";
      auto [ctx, cancel] = support::WithCancel(support::Context::Background());
      std::thread canceller;
      if (!byTimeLimit) {
        canceller = std::thread([&, &c = cancel] {
          // The grandchild runs once its whole process id is written.
          EXPECT_TRUE(WaitUntil([&] { return ReadAll(pidFile).ends_with('\n'); }));
          c();
        });
      }
      const std::string line = "trap '' INT TERM; sleep 300 & echo $! > " + pidFile + "; wait";
      auto r = Start({.command = CommandLine{.line = line}, .timeLimit = limit, .killGrace = 100ms}, ctx);
      if (canceller.joinable()) canceller.join();
      ASSERT_TRUE(r.error);
      if (byTimeLimit) {
        EXPECT_NE(r.error.Error().find("did not finish within " + support::FormatDuration(limit)), std::string::npos)
            << r.error.Error();
      } else {
        EXPECT_TRUE(support::Is(r.error, support::Canceled)) << r.error.Error();
      }
      EXPECT_EQ(r.exitCode, -1);  // ended by a signal
      const std::string pid = ReadAll(pidFile);
      if (byTimeLimit && pid.empty() && limit < std::chrono::minutes(1)) continue;
      ASSERT_FALSE(pid.empty());
      EXPECT_TRUE(WaitUntil([&] { return Ended(pid); })) << "the background sleep " << pid << " survived";
      break;
    }
  }
}

TEST(SystemRunner, PowerShellLinesFallBackToTheSystemShell) {
  if (!platform::FindExecutable("pwsh").empty()) GTEST_SKIP() << "pwsh is installed";
  auto r = Start({.command = CommandLine{.line = "echo", .args = {"it's"}, .shell = Shell::PowerShell}});
  EXPECT_EQ(r.out, "it's\n");
}

}  // namespace
}  // namespace quorvex::execute
