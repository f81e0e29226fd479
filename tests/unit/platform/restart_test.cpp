#include "platform/restart.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/system.h"
#include "common/wait_until.h"
#include "platform/temp_folder.h"
#include "platform_test_support.h"

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;

using testing::ReadAll;

class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = TempFolder::Make("restart-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<TempFolder>(std::move(*dir));
  }
  // An executable script in the test's folder.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir_->path() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms(0755));
    return path;
  }
  std::unique_ptr<TempFolder> dir_;
};

TEST_F(RestartTest, ProcessArgumentsStartWithTheProgramAsStarted) {
  auto args = ProcessArguments();
  ASSERT_TRUE(args.ok()) << args.err().Error();
  ASSERT_FALSE(args->empty());
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(fs::path(args->front()).filename(), fs::path(*exe).filename()) << args->front();
}

TEST_F(RestartTest, ChildGetsArgumentsUnchangedAndTheEnvironmentWithExtras) {
  testing::ScopedEnv inherited("QVX_RESTART_TEST_INHERITED", "from parent");
  testing::ScopedEnv overridden("QVX_RESTART_TEST_OVERRIDE", "old");
  const std::string out = dir_->path() + "/seen";
  const std::string child = Script("child", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + out +
                                                "'\nprintf '|%s|%s|%s' \"$QVX_RESTART_TEST_INHERITED\" "
                                                "\"$QVX_RESTART_TEST_OVERRIDE\" \"$QVX_RESTART_TEST_MARK\" >> '" +
                                                out + "'\nexit 0");

  auto status = RunAttached({child, "update", "--labels", "a b", "", "$HOME;x"},
                            {{"QVX_RESTART_TEST_OVERRIDE", "new"}, {"QVX_RESTART_TEST_MARK", "1"}});
  ASSERT_TRUE(status.ok()) << status.err().Error();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadAll(out), "[update][--labels][a b][][$HOME;x]|from parent|new|1");
  // The extras went to the child only.
  EXPECT_EQ(GetEnv("QVX_RESTART_TEST_OVERRIDE"), std::optional<std::string>("old"));
  EXPECT_FALSE(GetEnv("QVX_RESTART_TEST_MARK").has_value());
}

// The program takes this one's place on the console: it stays in the
// process group that the console's interrupt and input belong to.
TEST_F(RestartTest, ChildStaysInThisProcesssGroup) {
  const std::string out = dir_->path() + "/group";
  // The fifth field of /proc/PID/stat is the process group ("sh" holds no blank).
  auto status = RunAttached({Script("group", "cut -d' ' -f5 /proc/$$/stat > '" + out + "'")}, {});
  ASSERT_TRUE(status.ok()) << status.err().Error();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadAll(out), std::to_string(::getpgrp()) + "\n");
}

TEST_F(RestartTest, ExitStatusOfTheChildComesBack) {
  struct Case {
    const char* body;
    int want;
  };
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 2", 2},
      {"exit 3", 3},
      {"kill -TERM $$", 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    auto status = RunAttached({Script("s", c.body)}, {});
    ASSERT_TRUE(status.ok()) << c.body << ": " << status.err().Error();
    EXPECT_EQ(*status, c.want) << c.body;
  }
}

TEST_F(RestartTest, InterruptIsIgnoredOnlyWhileTheChildRuns) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  // The child sees the default disposition even though the parent ignores
  // interrupts meanwhile: it ends by its own interrupt.
  auto status = RunAttached({Script("int", "kill -INT $$\nexit 0")}, {});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 128 + SIGINT);
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// A terminate or hang-up signal sent to the waiting process ends the child,
// which would otherwise run on alone; the dispositions are put back after.
TEST_F(RestartTest, TerminateAndHangUpArePassedOnToTheChild) {
#if defined(__SANITIZE_THREAD__)
  // The race detector holds a signal handler back until the blocking wait it
  // interrupts has returned, so the child would be told only once it ended.
  GTEST_SKIP() << "signal handlers run late under the race detector";
#endif
  for (int sig : {SIGTERM, SIGHUP}) {
    struct sigaction before {};
    sigaction(sig, nullptr, &before);
    const std::string started = dir_->path() + "/started";
    fs::remove(started);
    std::thread sender([&] {
      // Sent to this process once the child runs, as a user's kill would be.
      // This thread blocks it, so that it lands on the thread that waits.
      sigset_t mask;
      sigemptyset(&mask);
      sigaddset(&mask, sig);
      pthread_sigmask(SIG_BLOCK, &mask, nullptr);
      quorvex::testing::WaitUntil([&] { return fs::exists(started); });
      ::kill(::getpid(), sig);
    });
    auto status = RunAttached({Script("long", "touch '" + started + "'\nexec sleep 30")}, {});
    sender.join();
    ASSERT_TRUE(status.ok()) << status.err().Error();
    EXPECT_EQ(*status, 128 + sig);
    struct sigaction after {};
    sigaction(sig, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}

TEST_F(RestartTest, ProgramThatCannotStartIsAnError) {
  auto missing = RunAttached({dir_->path() + "/nosuch", "x"}, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.err().Error().find("nosuch"), std::string::npos) << missing.err().Error();
  EXPECT_FALSE(RunAttached({}, {}).ok());
}

}  // namespace
}  // namespace quorvex::platform
