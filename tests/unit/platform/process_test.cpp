#include "platform/process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/wait_until.h"
#include "platform/temp_folder.h"
#include "platform_test_support.h"
#include "support/context.h"

namespace quorvex::platform {
namespace {

using namespace std::chrono_literals;
using support::Context;

ProcessResult MustRun(const ProcessSpec& spec, const Context& ctx = Context::Background(),
                      std::chrono::milliseconds grace = 2000ms) {
  auto r = RunProcess(spec, ctx, grace);
  EXPECT_TRUE(r.ok()) << r.err().Error();
  return r.ok() ? *r : ProcessResult{};
}

ProcessResult Sh(const std::string& script) {
  return MustRun({.argv = {"/bin/sh", "-c", script}});
}

TEST(RunProcess, ExitStatusAndSeparateStreams) {
  struct Case {
    std::string script;
    int exitCode;
    bool signaled;
    std::string out, err;
  };
  const Case cases[] = {
      {"printf out", 0, false, "out", ""},
      {"printf out; printf err >&2; exit 3", 3, false, "out", "err"},
      {"printf 'a\\nb\\n' >&2; exit 255", 255, false, "", "a\nb\n"},
      {"printf x; kill -9 $$", 128 + SIGKILL, true, "x", ""},
      // The program closes its output early and keeps running: the end of the
      // process, not of the streams, ends the run.
      {"exec >&- 2>&-; sleep 0.1; exit 4", 4, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ProcessResult r = Sh(c.script);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.signaled, c.signaled);
    EXPECT_FALSE(r.canceled);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(RunProcess, StdinDataReachesTheProgramWhileItsOutputIsRead) {
  // Larger than any pipe buffer in both directions: feeding and reading must
  // happen together or the two sides block each other.
  std::string data;
  for (int i = 0; data.size() < (1u << 20); ++i) data += "line " + std::to_string(i) + "\n";
  ProcessResult r = MustRun({.argv = {"cat"}, .stdinData = data});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.size(), data.size());
  EXPECT_TRUE(r.out == data);
}

TEST(RunProcess, ProgramThatStopsReadingStdinDoesNotHurtTheCaller) {
  // The child exits after one byte; writing the rest hits a closed pipe,
  // which must not raise SIGPIPE in this process.
  std::string data(4 << 20, 'x');
  ProcessResult r = MustRun({.argv = {"head", "-c", "1"}, .stdinData = data});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "x");
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(RunProcess, WorkingFolder) {
  auto dir = TempFolder::Make("qvx-proc-");
  ASSERT_TRUE(dir.ok());
  std::ofstream(dir->path() + "/marker.txt") << "here";
  ProcessResult r = MustRun({.argv = {"cat", "marker.txt"}, .workDir = dir->path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "here");

  // A relative program path resolves against the working folder.
  std::ofstream(dir->path() + "/tool.sh") << "#!/bin/sh\necho tool in \"$(pwd)\"\n";
  std::filesystem::permissions(dir->path() + "/tool.sh", std::filesystem::perms::owner_all);
  r = MustRun({.argv = {"./tool.sh"}, .workDir = dir->path()});
  EXPECT_EQ(r.out, "tool in " + std::filesystem::canonical(dir->path()).string() + "\n");
}

TEST(RunProcess, MissingWorkingFolderIsAnErrorNamingProgramAndFolder) {
  auto r = RunProcess({.argv = {"true"}, .workDir = "/nonexistent/qvx-folder"}, Context::Background());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err().Error().find("\"true\""), std::string::npos) << r.err().Error();
  EXPECT_NE(r.err().Error().find("/nonexistent/qvx-folder"), std::string::npos) << r.err().Error();
}

TEST(RunProcess, EnvironmentIsMergedOverTheCurrentOne) {
  testing::ScopedEnv parent("QVX_TEST_PARENT", "parent");
  testing::ScopedEnv kept("QVX_TEST_KEPT", "kept");
  ProcessResult r = MustRun({.argv = {"/bin/sh", "-c",
                                      "printf '%s|%s|%s' \"$QVX_TEST_PARENT\" \"$QVX_TEST_KEPT\" "
                                      "\"$QVX_TEST_CHILD\""},
                             .env = {{"QVX_TEST_PARENT", "child wins"}, {"QVX_TEST_CHILD", "new"}}});
  EXPECT_EQ(r.out, "child wins|kept|new");
}

TEST(RunProcess, WithoutInheritanceOnlyTheGivenEnvironment) {
  testing::ScopedEnv parent("QVX_TEST_PARENT", "parent");
  ProcessResult r = MustRun({.argv = {"env"}, .env = {{"ONLY", "1"}, {"ALSO", "a b"}}, .inheritEnv = false});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "ALSO=a b\nONLY=1\n");
}

// Texts that a shell would split, expand or execute if they reached it bare.
const std::vector<std::string> kHostileArgs = {
    "plain",
    "",
    "two words",
    "\"double\" and 'single' quotes",
    "it's",
    "$HOME ${PATH} $(id) `id`",
    "a; echo injected; b",
    "| & && || > < >> * ? [a] ~ # !",
    "back\\slash\\",
    "tab\there\nnewline",
    "'",
    "''\"\"",
};

TEST(RunProcess, ArgumentsArriveWholeWithoutAShell) {
  for (const auto& arg : kHostileArgs) {
    SCOPED_TRACE(arg);
    ProcessResult r = MustRun({.argv = {"printf", "[%s]", arg}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "[" + arg + "]");
  }
}

TEST(RunProcess, ArgumentsArriveWholeThroughTheShellWhenQuoted) {
  for (const auto& arg : kHostileArgs) {
    SCOPED_TRACE(arg);
    ProcessResult r = MustRun({.argv = ShellArgv("printf '[%s]' " + ShellQuote(arg))});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "[" + arg + "]");
  }
  // Several quoted values on one line stay separate arguments.
  ProcessResult r = MustRun(
      {.argv = ShellArgv("printf '<%s>' " + ShellQuote("a b") + " " + ShellQuote("") + " " + ShellQuote("c;d"))});
  EXPECT_EQ(r.out, "<a b><><c;d>");
}

TEST(ShellCommandLine, TheWindowsShellsTypeBecomesCat) {
  struct Case {
    std::string line;
    std::string want;
  };
  const Case cases[] = {
      {"type performanceTestDiscovery.txt", "cat -- performanceTestDiscovery.txt"},
      {"  TYPE\ta.txt  dir/b.txt ", "cat -- a.txt dir/b.txt"},
      {"type -n.txt", "cat -- -n.txt"},
      // Anything but plain file words is left to the shell as written.
      {"type", "type"},
      {"type a.txt; rm -rf x", "type a.txt; rm -rf x"},
      {"type $HOME", "type $HOME"},
      {"type 'a b'", "type 'a b'"},
      {"types a.txt", "types a.txt"},
      {"echo type a.txt", "echo type a.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellCommandLine(c.line), c.want) << c.line;
}

TEST(RunProcess, StreamingSinksAndMergedStreams) {
  std::string streamedOut, streamedErr;
  ProcessResult r = MustRun({.argv = {"/bin/sh", "-c", "echo one; echo two >&2; echo three"},
                             .onStdout = [&](std::string_view s) { streamedOut += s; },
                             .onStderr = [&](std::string_view s) { streamedErr += s; },
                             .captureOutput = false});
  EXPECT_EQ(streamedOut, "one\nthree\n");
  EXPECT_EQ(streamedErr, "two\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  r = MustRun({.argv = {"/bin/sh", "-c", "echo one; echo two >&2; echo three"}, .mergeStderr = true});
  EXPECT_EQ(r.out, "one\ntwo\nthree\n");
  EXPECT_EQ(r.err, "");
}

TEST(RunProcess, DescriptorsOfThisProcessDoNotLeakIntoTheProgram) {
  // Deliberately without close-on-exec, and high enough not to be mistaken
  // for one the listing program opens itself.
  int devNull = ::open("/dev/null", O_RDONLY);
  int leaky = ::fcntl(devNull, F_DUPFD, 200);
  ::close(devNull);
  ASSERT_GE(leaky, 200);
  ProcessResult r = MustRun({.argv = {"/bin/sh", "-c", "ls /proc/self/fd"}});
  ::close(leaky);
  std::vector<std::string> fds;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) fds.push_back(line);
  EXPECT_THAT(fds, ::testing::Not(::testing::Contains(std::to_string(leaky)))) << r.out;
  EXPECT_THAT(fds, ::testing::IsSupersetOf({"0", "1", "2"}));
}

TEST(RunProcess, ThrowingSinkLeavesNoProcessBehind) {
  pid_t pgid = 0;
  ProcessSpec spec{.argv = {"/bin/sh", "-c", "echo $$; sleep 30"}, .onStdout = [&](std::string_view s) {
                     pgid = std::stoi(std::string(s));
                     throw std::runtime_error("sink failed");
                   }};
  EXPECT_THROW((void)RunProcess(spec, Context::Background()), std::runtime_error);
  ASSERT_GT(pgid, 0);
  EXPECT_NE(::kill(pgid, 0), 0);  // killed and reaped
}

TEST(RunProcess, MissingProgramIsAnErrorNamingIt) {
  auto r = RunProcess({.argv = {"qvx-no-such-program", "x"}}, Context::Background());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err().Error().find("qvx-no-such-program"), std::string::npos) << r.err().Error();

  auto dir = TempFolder::Make("qvx-proc-");
  ASSERT_TRUE(dir.ok());
  std::string notExecutable = dir->path() + "/data.txt";
  std::ofstream(notExecutable) << "not a program";
  r = RunProcess({.argv = {notExecutable}}, Context::Background());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err().Error().find(notExecutable), std::string::npos) << r.err().Error();

  EXPECT_FALSE(RunProcess({}, Context::Background()).ok());
}

// Orphans of the cancelled group are normally reaped by init on its own
// schedule (seconds, on some systems). While a test runs, this process adopts
// them instead, so it can reap them at once and then ask whether anything of
// the group is left.
class AdoptOrphans {
 public:
  AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// True when no process of the group exists. Dead members are reaped first; a
// member still running (a survivor of the cancel) keeps the group alive.
bool GroupGone(pid_t pgid) {
  while (::waitpid(-pgid, nullptr, WNOHANG) > 0) {}
  return ::kill(-pgid, 0) != 0 && errno == ESRCH;
}

// Runs `script` (which prints its shell's PID once its children are started),
// cancels as soon as that PID arrives, and returns the result, the PID and
// the time from the cancel to the return.
struct Canceled {
  ProcessResult result;
  pid_t pgid = 0;
  std::chrono::steady_clock::duration afterCancel{};
};
Canceled RunAndCancel(const std::string& script, std::chrono::milliseconds grace) {
  auto [ctx, cancel] = support::WithCancel(Context::Background());
  Canceled c;
  std::string printed;
  std::chrono::steady_clock::time_point canceledAt;
  ProcessSpec spec{.argv = {"/bin/sh", "-c", script}, .onStdout = [&](std::string_view s) {
                     printed += s;
                     if (c.pgid == 0 && printed.find('\n') != std::string::npos) {
                       c.pgid = std::stoi(printed);
                       canceledAt = std::chrono::steady_clock::now();
                       cancel();
                     }
                   }};
  c.result = MustRun(spec, ctx, grace);
  c.afterCancel = std::chrono::steady_clock::now() - canceledAt;
  return c;
}

TEST(RunProcess, CancelKillsTheWholeProcessGroup) {
  AdoptOrphans adopt;
  auto dir = TempFolder::Make("qvx-proc-");
  ASSERT_TRUE(dir.ok());
  // A child and a grandchild of the shell, both running before the cancel.
  const std::string started = ShellQuote(dir->path() + "/started");
  Canceled c = RunAndCancel("sleep 30 & /bin/sh -c 'sleep 30 & touch \"$0\"; wait' " + started + " & while [ ! -e " +
                                started + " ]; do sleep 0.01; done; echo $$; wait",
                            60s);
  ASSERT_GT(c.pgid, 0);
  EXPECT_TRUE(c.result.canceled);
  EXPECT_TRUE(c.result.signaled);
  EXPECT_EQ(c.result.exitCode, 128 + SIGTERM);  // SIGTERM alone sufficed: the grace never ran out
  EXPECT_LT(c.afterCancel, 60s);
  EXPECT_TRUE(GroupGone(c.pgid));
}

// A shell deaf to SIGTERM is killed once the grace has run out, with its
// children; so is a process it left in a session of its own with its output
// open, and the run ends then, not when that process would.
TEST(RunProcess, CancelEscalatesToSigkillAfterTheGrace) {
  struct Case {
    const char* name;
    const char* script;  // prints its shell's process ID, then any other's
    bool session;
  } cases[] = {
      {"children in the group", "trap '' TERM; sleep 300 & sleep 300 & echo $$; wait", false},
      {"a process in a session of its own", "trap '' TERM; setsid sleep 300 & echo \"$$ $!\"; wait", true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    AdoptOrphans adopt;
    Canceled c = RunAndCancel(t.script, 200ms);
    ASSERT_GT(c.pgid, 0);
    EXPECT_TRUE(c.result.canceled);
    EXPECT_EQ(c.result.exitCode, 128 + SIGKILL);
    EXPECT_GE(c.afterCancel, 200ms);
    // Far above the grace, however busy the machine, and far below the children's 300 s.
    EXPECT_LT(c.afterCancel, 30s) << "the kill follows the grace, not the children's end";
    EXPECT_TRUE(GroupGone(c.pgid));
    if (!t.session) continue;
    const pid_t session = std::stoi(c.result.out.substr(c.result.out.find(' ') + 1));
    EXPECT_NE(::getpgid(session), c.pgid) << "the process left the group";
    EXPECT_TRUE(quorvex::testing::WaitUntil([&] { return ::waitpid(session, nullptr, WNOHANG) == session; }))
        << "the process that held the output outlived the run";
  }
}

TEST(RunProcess, CancelReachesAProgramThatClosedItsOutput) {
  auto [ctx, cancel] = support::WithTimeout(Context::Background(), 100ms);
  auto start = std::chrono::steady_clock::now();
  ProcessResult r = MustRun({.argv = {"/bin/sh", "-c", "exec >&- 2>&- <&-; sleep 30"}}, ctx, 2000ms);
  EXPECT_TRUE(r.canceled);
  // Not the program's 30 s: its start, the time-out and the signal, many times over.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST(RunProcess, ContextDoneBeforeStartRunsNothing) {
  auto dir = TempFolder::Make("qvx-proc-");
  ASSERT_TRUE(dir.ok());
  auto [ctx, cancel] = support::WithCancel(Context::Background());
  cancel();
  ProcessResult r = MustRun({.argv = {"touch", dir->path() + "/ran"}}, ctx);
  EXPECT_TRUE(r.canceled);
  EXPECT_FALSE(std::filesystem::exists(dir->path() + "/ran"));
}

TEST(Shell, QuoteLeavesPlainWordsAndQuotesTheRest) {
  EXPECT_EQ(ShellQuote("abc-1.2/x_y"), "abc-1.2/x_y");
  EXPECT_EQ(ShellQuote(""), "''");
  EXPECT_EQ(ShellQuote("a b"), "'a b'");
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
}

TEST(Shell, ArgvForms) {
  EXPECT_EQ(ShellArgv("echo hi"), (std::vector<std::string>{"/bin/sh", "-c", "echo hi"}));
  auto ps = PowerShellArgv("Get-Date");
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[2], "Get-Date");
  if (FindExecutable("pwsh").empty()) {
    EXPECT_EQ(ps, ShellArgv("Get-Date"));
  } else {
    EXPECT_EQ(ps[0], "pwsh");
    EXPECT_EQ(ps[1], "-Command");
  }
  EXPECT_EQ(ExecutableName("fennick"), "fennick");
}

TEST(FindExecutable, SearchesAbsolutePathEntriesOnly) {
  auto dir = TempFolder::Make("qvx-path-");
  ASSERT_TRUE(dir.ok());
  namespace fs = std::filesystem;
  fs::create_directory(dir->path() + "/bin");
  std::ofstream(dir->path() + "/bin/qvx-tool") << "#!/bin/sh\n";
  fs::permissions(dir->path() + "/bin/qvx-tool", fs::perms::owner_all);
  std::ofstream(dir->path() + "/bin/qvx-data") << "text";
  fs::create_directory(dir->path() + "/bin/qvx-folder");

  testing::ScopedEnv path("PATH", "/nonexistent:" + dir->path() + "/bin");
  EXPECT_EQ(FindExecutable("qvx-tool"), dir->path() + "/bin/qvx-tool");
  EXPECT_EQ(FindExecutable("qvx-data"), "");    // not executable
  EXPECT_EQ(FindExecutable("qvx-folder"), "");  // not a file
  EXPECT_EQ(FindExecutable("qvx-missing"), "");
  EXPECT_EQ(FindExecutable(dir->path() + "/bin/qvx-tool"), dir->path() + "/bin/qvx-tool");

  // A relative entry would make the answer depend on the current folder.
  auto cwd = fs::current_path();
  fs::current_path(dir->path());
  {
    testing::ScopedEnv relative("PATH", "bin:.");
    EXPECT_EQ(FindExecutable("qvx-tool"), "");
  }
  fs::current_path(cwd);
}

}  // namespace
}  // namespace quorvex::platform
