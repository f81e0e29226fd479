// The Windows side of the platform layer, run under Windows (or wine): child
// processes through CreateProcessW and cmd.exe, exit statuses, the file lock
// between processes, replacing a running executable, and the names this
// system uses. The test program doubles as the child these tests start: with
// QVX_WINDOWS_TEST_HELPER set it does one small job and exits before any test
// runs.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/restart.h"
#include "platform/system.h"
#include "platform/temp_folder.h"
#include "platform/platform_test_support.h"
#include "platform/win_util_windows.h"
#include "support/context.h"
#include "support/strings.h"

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReadAll;

constexpr const char* kHelper = "QVX_WINDOWS_TEST_HELPER";

// The helper's jobs: "args" prints each argument after the program's name in
// brackets, one per line; "exit:N" exits with N; "lock:PATH" tries the file
// lock and prints "taken" or "busy"; "env:NAME" prints the variable or
// "<unset>"; "sleep" prints "started" and sleeps.
int RunHelper(const std::string& job) {
  if (job == "args") {
    auto args = ProcessArguments();
    if (!args.ok()) return 100;
    for (size_t i = 1; i < args->size(); ++i) std::cout << "[" << (*args)[i] << "]\n";
    return 0;
  }
  if (job.rfind("exit:", 0) == 0) return std::atoi(job.c_str() + 5);
  if (job.rfind("lock:", 0) == 0) {
    auto lock = FileLock::TryAcquire(job.substr(5));
    if (!lock.ok()) return 101;
    std::cout << (lock->has_value() ? "taken" : "busy") << "\n";
    return 0;
  }
  if (job.rfind("env:", 0) == 0) {
    std::cout << GetEnv(job.substr(4)).value_or("<unset>") << "\n";
    return 0;
  }
  if (job == "sleep") {
    std::cout << "started" << std::endl;
    std::this_thread::sleep_for(60s);
    return 0;
  }
  return 102;
}

// Runs before the tests: a helper run ends the program here.
[[maybe_unused]] const bool kHelperDone = [] {
  auto job = GetEnv(kHelper);
  if (!job) return false;
  std::cout.flush();
  std::exit(RunHelper(*job));
}();

std::string Self() {
  auto self = ExecutablePath();
  EXPECT_TRUE(self.ok());
  return self.ok() ? *self : "";
}

ProcessResult MustRun(const ProcessSpec& spec, const support::Context& ctx = support::Context::Background()) {
  auto r = RunProcess(spec, ctx);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.err().Error());
  return r.ok() ? *r : ProcessResult{};
}

// What cmd.exe and the C runtime's argument splitting could each get wrong:
// blanks, quotes, backslashes before quotes and at the end, cmd.exe's own
// operators, an empty argument.
const std::vector<std::string> kAwkward = {
    "two words", "say \"hi\"", "back\\slash", "trailing\\", "a\\\"b", "x&y|z<1>2^3", "(paren)", "",
};

// wine's own cmd.exe expands a variable mark that a caret breaks
// ("%PATH^%"), where Windows' cmd.exe leaves it as text.
bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

std::string Bracketed(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]\r\n";
  return out;
}

TEST(WindowsProcess, ArgumentListArrivesWholeWithoutAShell) {
  std::vector<std::string> argv = {Self()};
  argv.insert(argv.end(), kAwkward.begin(), kAwkward.end());
  ProcessResult r = MustRun({.argv = argv, .env = {{kHelper, "args"}}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, Bracketed(kAwkward));
}

TEST(WindowsProcess, CommandLineThroughCmdExeKeepsQuotedArgumentsWhole) {
  std::string line = ShellQuote(Self());
  for (const auto& a : kAwkward) line += " " + ShellQuote(a);
  const auto argv = ShellArgv(line);
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(argv[0], "cmd.exe");
  EXPECT_EQ(argv[1], "/c");
  ProcessResult r = MustRun({.argv = argv, .env = {{kHelper, "args"}}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, Bracketed(kAwkward));
}

TEST(WindowsProcess, AProgramInAFolderWithBlanksStartsThroughCmdExe) {
  auto folder = TempFolder::Make("qvx-win-blank-");
  ASSERT_TRUE(folder.ok()) << folder.err().Error();
  const std::filesystem::path dir = std::filesystem::path(folder->path()) / "my project & (x)";
  std::filesystem::create_directories(dir);
  const std::filesystem::path copy = dir / "helper.exe";
  std::filesystem::copy_file(Self(), copy);
  std::string line = ShellQuoteProgram(copy.string());
  for (const auto& a : kAwkward) line += " " + ShellQuote(a);
  ProcessResult r = MustRun({.argv = ShellArgv(line), .env = {{kHelper, "args"}}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, Bracketed(kAwkward));
}

TEST(WindowsProcess, VariableMarksReachTheProgramThroughCmdExeAsText) {
  if (UnderWine()) GTEST_SKIP() << "wine's cmd.exe expands variables that Windows' cmd.exe leaves";
  const std::vector<std::string> marks = {"%PATH%", "100%", "%%", "!PATH!"};
  std::string line = ShellQuote(Self());
  for (const auto& a : marks) line += " " + ShellQuote(a);
  ProcessResult r = MustRun({.argv = ShellArgv(line), .env = {{kHelper, "args"}}});
  EXPECT_EQ(r.out, Bracketed(marks));
}

TEST(WindowsProcess, ExitStatusPassesThroughDirectlyAndThroughCmdExe) {
  for (int status : {0, 3, 42, 255, 1000}) {
    const std::string job = "exit:" + std::to_string(status);
    EXPECT_EQ(MustRun({.argv = {Self()}, .env = {{kHelper, job}}}).exitCode, status) << status;
    EXPECT_EQ(MustRun({.argv = ShellArgv(ShellQuote(Self())), .env = {{kHelper, job}}}).exitCode, status) << status;
  }
}

TEST(WindowsProcess, MissingProgramIsAnErrorNamingIt) {
  auto r = RunProcess({.argv = {"qvx-no-such-program"}}, support::Context::Background());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err().Error().find("qvx-no-such-program"), std::string::npos) << r.err().Error();
  // Through cmd.exe the shell itself starts and reports the failure.
  ProcessResult viaShell = MustRun({.argv = ShellArgv("qvx-no-such-program")});
  EXPECT_NE(viaShell.exitCode, 0);
}

TEST(WindowsProcess, EnvironmentNamesIgnoreCaseAndEmptyValuesStaySet) {
  testing::ScopedEnv mixed("QVX_T_Mixed_Case", "one");
  EXPECT_EQ(GetEnv("qvx_t_mixed_case"), std::optional<std::string>("one"));
  testing::ScopedEnv empty("QVX_T_EMPTY_VALUE", "");
  EXPECT_EQ(GetEnv("QVX_T_EMPTY_VALUE"), std::optional<std::string>(""));

  // A child sees the process environment with the given entries over it;
  // an entry spelt in other letters replaces the variable, not a second one.
  ProcessResult r =
      MustRun({.argv = {Self()}, .env = {{kHelper, "env:QVX_T_MIXED_CASE"}, {"qvx_t_mixed_case", "two"}}});
  EXPECT_EQ(r.out, "two\r\n");
  r = MustRun({.argv = {Self()}, .env = {{kHelper, "env:QVX_T_EMPTY_VALUE"}}});
  EXPECT_EQ(r.out, "\r\n");
  r = MustRun({.argv = {Self()}, .env = {{kHelper, "env:PATH"}}, .inheritEnv = false});
  EXPECT_EQ(r.out, "<unset>\r\n");
}

TEST(WindowsProcess, CancelEndsTheProgramAndWhatItStarted) {
  auto canceller = support::WithCancel(support::Context::Background());
  const support::Context& ctx = canceller.first;
  auto& cancel = canceller.second;
  const auto started = std::chrono::steady_clock::now();
  ProcessSpec spec{
      .argv = ShellArgv(ShellQuote(Self())), .env = {{kHelper, "sleep"}}, .onStdout = [&](std::string_view text) {
        if (text.find("started") != std::string_view::npos) cancel();
      }};
  auto r = RunProcess(spec, ctx, 500ms);
  ASSERT_TRUE(r.ok()) << r.err().Error();
  EXPECT_TRUE(r->canceled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(WindowsFileLock, ExcludesAnotherProcessUntilReleased) {
  auto dir = TempFolder::Make("qvx-lock-");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir->path() + "\\quorvex.lock";
  const std::string job = "lock:" + path;
  {
    auto held = FileLock::TryAcquire(path);
    ASSERT_TRUE(held.ok() && held->has_value());
    EXPECT_EQ(MustRun({.argv = {Self()}, .env = {{kHelper, job}}}).out, "busy\r\n");
  }
  EXPECT_EQ(MustRun({.argv = {Self()}, .env = {{kHelper, job}}}).out, "taken\r\n");
}

TEST(WindowsFiles, RunningExecutableIsReplacedInOneStep) {
  auto dir = TempFolder::Make("qvx-replace-");
  ASSERT_TRUE(dir.ok());
  const std::string exe = dir->path() + "\\prog.exe";
  fs::copy_file(fs::u8path(Self()), fs::u8path(exe));

  auto canceller = support::WithCancel(support::Context::Background());
  const support::Context& ctx = canceller.first;
  auto& cancel = canceller.second;
  std::atomic<bool> running{false};
  std::thread child([&] {
    ProcessSpec spec{.argv = {exe}, .env = {{kHelper, "sleep"}}, .onStdout = [&](std::string_view text) {
                       if (text.find("started") != std::string_view::npos) running = true;
                     }};
    (void)RunProcess(spec, ctx, 100ms);
  });
  for (int i = 0; i < 3000 && !running; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(running) << "the copy did not start";

  const std::string next = dir->path() + "\\.prog.exe.new";
  std::ofstream(fs::u8path(next), std::ios::binary) << "the next release";
  auto err = ReplaceFile(next, exe);
  cancel();
  child.join();
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(ReadAll(exe), "the next release");
  EXPECT_FALSE(fs::exists(fs::u8path(next)));
}

TEST(WindowsNames, ThisSystemsNamesAndShells) {
  EXPECT_EQ(OSName(), "windows");
  EXPECT_EQ(ArchName(), "amd64");
  EXPECT_EQ(ExecutableName("azcopy"), "azcopy.exe");
  EXPECT_EQ(ExecutableName("tool.EXE"), "tool.EXE");
  EXPECT_EQ(PowerShellArgv("Get-Date"), (std::vector<std::string>{"powershell", "-Command", "Get-Date"}));
  const std::string cmd = support::ToLower(FindExecutable("cmd"));
  ASSERT_GE(cmd.size(), 7u) << cmd;
  EXPECT_EQ(cmd.substr(cmd.size() - 7), "cmd.exe");
  EXPECT_TRUE(fs::path(fs::u8path(ExecutablePath().value_or(""))).is_absolute());
}

}  // namespace
}  // namespace quorvex::platform

#endif  // _WIN32
