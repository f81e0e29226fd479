/*
 * Covers the platform's file helpers: TempFolder, which makes a private, uniquely named folder and
 * removes it with its contents unless released; FileLock, whose hold is checked from outside
 * through the util-linux flock command and Python holders run by RunProcess; and ReplaceFile,
 * SyncFile and IsTerminal. A lock held elsewhere turns TryAcquire away and makes Acquire poll
 * until its context ends, unless the holder recorded in the file has ended. Errors are checked to
 * name the path involved.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/temp_folder.h"
#include "common/wait_until.h"
#include "platform_test_support.h"

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::ReadAll;

TEST(TempFolder, PrivateUniqueAndRemovedWithEverythingInIt) {
  auto parent = TempFolder::Make("qvx-parent-");
  ASSERT_TRUE(parent.ok()) << parent.err().Error();

  std::set<std::string> seen;
  // Five folders under one parent: each must start with the prefix, be new and be mode 0700, and
  // each must vanish, nested file and all, when it goes out of scope.
  for (int i = 0; i < 5; ++i) {
    auto dir = TempFolder::Make("qvx-t-", parent->path());
    ASSERT_TRUE(dir.ok()) << dir.err().Error();
    const std::string& p = dir->path();
    EXPECT_EQ(fs::path(p).parent_path(), fs::path(parent->path()));
    EXPECT_EQ(fs::path(p).filename().string().rfind("qvx-t-", 0), 0u);
    EXPECT_TRUE(seen.insert(p).second) << "names repeat: " << p;
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    fs::create_directories(p + "/a/b");
    std::ofstream(p + "/a/b/file.txt") << "x";
  }
  // Each was removed as it went out of scope, contents and all.
  for (const auto& p : seen) EXPECT_FALSE(fs::exists(p)) << p;
}

TEST(TempFolder, DefaultsToTheSystemTempFolder) {
  auto parent = TempFolder::Make("qvx-tmpdir-");
  ASSERT_TRUE(parent.ok());
  // With TMPDIR pointed at a folder of the test's own, a Make without a parent must place its
  // folder there.
  testing::ScopedEnv tmp("TMPDIR", parent->path());
  auto dir = TempFolder::Make("x");
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(fs::path(dir->path()).parent_path(), fs::path(parent->path()));
}

TEST(TempFolder, ReleaseKeepsTheFolderAndMoveTransfersOwnership) {
  std::string kept;
  {
    auto dir = TempFolder::Make("qvx-keep-");
    ASSERT_TRUE(dir.ok());
    // Release hands back the path and empties the owner, so the folder survives the scope and is
    // removed by hand below.
    kept = dir->Release();
    EXPECT_TRUE(dir->path().empty());
  }
  EXPECT_TRUE(fs::is_directory(kept));
  fs::remove_all(kept);

  std::string moved;
  {
    auto dir = TempFolder::Make("qvx-move-");
    ASSERT_TRUE(dir.ok());
    TempFolder owner = std::move(*dir);
    moved = owner.path();
    { TempFolder gone = std::move(*dir); }  // an emptied owner removes nothing
    EXPECT_TRUE(fs::is_directory(moved));
  }
  EXPECT_FALSE(fs::exists(moved));
}

TEST(TempFolder, Errors) {
  EXPECT_FALSE(TempFolder::Make("a/b").ok());
  auto r = TempFolder::Make("x", "/nonexistent/qvx-parent");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err().Error().find("/nonexistent/qvx-parent"), std::string::npos);
}

// Asks a separate process (util-linux flock) whether it could take the lock
// right now.
bool OtherProcessCanLock(const std::string& path) {
  // The flock command exits 0 only when it gets the lock at once. A failure to run it counts as a
  // test failure and as not lockable.
  auto r = RunProcess({.argv = {"flock", "--nonblock", path, "true"}}, support::Context::Background());
  EXPECT_TRUE(r.ok()) << r.err().Error();
  return r.ok() && r->exitCode == 0;
}

TEST(FileLock, ExcludesOtherProcessesUntilReleased) {
  auto dir = TempFolder::Make("qvx-lock-");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir->path() + "/state.lock";
  {
    auto lock = FileLock::TryAcquire(path);
    ASSERT_TRUE(lock.ok()) << lock.err().Error();
    ASSERT_TRUE(lock->has_value());
    EXPECT_FALSE(OtherProcessCanLock(path));

    // Moving out of the optional and then emptying it leaves the lock with the moved owner, which
    // releases it at the end of the block.
    FileLock moved = std::move(**lock);  // the lock travels with the owner
    lock->reset();
    EXPECT_FALSE(OtherProcessCanLock(path));
  }
  EXPECT_TRUE(OtherProcessCanLock(path));
}

TEST(FileLock, SecondHolderWaitsOrIsTurnedAway) {
  auto dir = TempFolder::Make("qvx-lock-");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir->path() + "/state.lock";
  auto held = FileLock::TryAcquire(path);
  ASSERT_TRUE(held.ok() && held->has_value());

  // A second try from this same process is turned away too, as an ok result that holds nothing
  // rather than an error.
  auto again = FileLock::TryAcquire(path);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());

  auto [ctx, cancel] = support::WithTimeout(support::Context::Background(), 50ms);
  // A 5 ms poll under a 50 ms deadline gives about ten tries before the deadline error.
  auto timedOut = FileLock::Acquire(path, ctx, 5ms);
  ASSERT_FALSE(timedOut.ok());
  EXPECT_TRUE(support::Is(timedOut.err(), support::DeadlineExceeded)) << timedOut.err().Error();

  // Released while a waiter polls: the waiter gets it. A poll leaves no trace
  // to wait for, so the release comes after a few poll intervals; had it come
  // before the first poll, the waiter would get the lock all the same.
  std::thread releaser([&] {
    // 30 ms is about six poll intervals of 5 ms after the waiter starts.
    std::this_thread::sleep_for(30ms);
    held->reset();
  });
  auto waited = FileLock::Acquire(path, support::Context::Background(), 5ms);
  releaser.join();
  ASSERT_TRUE(waited.ok()) << waited.err().Error();
  EXPECT_FALSE(OtherProcessCanLock(path));
}

// Locks `path` in a helper that writes its number into the file as a holder
// does, then hands the open file to a child of its own and ends: the lock
// outlives its holder. Answers the child, for the test to end.
pid_t HoldLockPastItsHolder(const std::string& path) {
  // The holder writes its own process number into the locked file, then forks a keeper that
  // inherits the open descriptor and with it the lock. The keeper closes its standard streams so
  // the run does not wait on it, while the holder prints the keeper's number and exits.
  static const char* kHolder = R"(
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o644)
fcntl.flock(fd, fcntl.LOCK_EX)
os.write(fd, f"{os.getpid()}\n".encode())
keeper = os.fork()
if keeper == 0:
    for std in (0, 1, 2):
        os.close(std)
    time.sleep(600)
    os._exit(0)
print(keeper, flush=True)
)";
  auto r = RunProcess({.argv = {"python3", "-c", kHolder, path}}, support::Context::Background());
  EXPECT_TRUE(r.ok() && r->exitCode == 0) << (r.ok() ? r->err : r.err().Error());
  // atol reads the keeper's number from the output. A failure gives 0, which the caller's
  // ASSERT_GT rejects.
  return r.ok() ? static_cast<pid_t>(std::atol(r->out.c_str())) : 0;
}

TEST(FileLock, ALockWhoseHolderEndedIsTakenOver) {
  auto dir = TempFolder::Make("qvx-lock-");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir->path() + "/discovery.lock";

  const pid_t keeper = HoldLockPastItsHolder(path);
  ASSERT_GT(keeper, 0);
  EXPECT_FALSE(OtherProcessCanLock(path));  // the orphan holds it still
  {
    auto [ctx, cancel] = support::WithTimeout(support::Context::Background(), 300s);
    // Acquire returns before the keeper is killed, so success shows it took over a lock whose
    // recorded holder had ended even though the keeper still held it. The 300 s deadline only
    // bounds a hang.
    auto taken = FileLock::Acquire(path, ctx, 5ms);
    ::kill(keeper, SIGKILL);
    ASSERT_TRUE(taken.ok()) << taken.err().Error();
    EXPECT_FALSE(OtherProcessCanLock(path));
    auto again = FileLock::TryAcquire(path);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->has_value());
  }
  EXPECT_TRUE(OtherProcessCanLock(path));
}

TEST(FileLock, ALiveHolderKeepsItsLock) {
  auto dir = TempFolder::Make("qvx-lock-");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir->path() + "/discovery.lock";
  auto [helperCtx, endHelper] = support::WithCancel(support::Context::Background());
  std::thread helper([&] {
    // Holds the lock, with its own number in the file, until it is ended.
    (void)RunProcess({.argv = {"python3", "-c",
                               "import fcntl, os, sys, time\n"
                               "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o644)\n"
                               "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                               "os.write(fd, f'{os.getpid()}\\n'.encode())\n"
                               "time.sleep(600)\n",
                               path}},
                     helperCtx);
  });
  // Tries only once the helper visibly holds the lock, so the time-out below comes from a live
  // holder, not from a helper that has not started yet.
  ASSERT_TRUE(quorvex::testing::WaitUntil([&] { return !OtherProcessCanLock(path); }));
  auto [ctx, cancel] = support::WithTimeout(support::Context::Background(), 200ms);
  auto waited = FileLock::Acquire(path, ctx, 5ms);
  // Canceling the helper's context ends the run of the Python holder, so the thread can be joined.
  endHelper();
  helper.join();
  ASSERT_FALSE(waited.ok());
  EXPECT_TRUE(support::Is(waited.err(), support::DeadlineExceeded)) << waited.err().Error();
}

TEST(FileLock, UnopenableFileIsAnError) {
  auto r = FileLock::TryAcquire("/nonexistent/qvx/state.lock");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err().Error().find("/nonexistent/qvx/state.lock"), std::string::npos);
}

TEST(ReplaceFile, SwapsContentInOneStep) {
  auto dir = TempFolder::Make("qvx-replace-");
  ASSERT_TRUE(dir.ok());
  const std::string target = dir->path() + "/tool";
  const std::string source = dir->path() + "/.tool.tmp";
  std::ofstream(target) << "old";
  std::ofstream(source) << "new";

  // A reader that opened the old file keeps reading the old content.
  std::ifstream reader(target);
  // Success is an empty error. Afterward the source name is gone, and the reader opened before
  // still sees "old", so the target was not rewritten in place.
  EXPECT_FALSE(ReplaceFile(source, target));
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_FALSE(fs::exists(source));
  std::string oldSeen;
  reader >> oldSeen;
  EXPECT_EQ(oldSeen, "old");

  // A missing source is an error naming the target, and the target's content stays as it was.
  auto err = ReplaceFile(dir->path() + "/missing", target);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Error().find(target), std::string::npos);
  EXPECT_EQ(ReadAll(target), "new");
}

TEST(SyncFile, FlushesAnExistingFileAndNamesAMissingOne) {
  auto dir = TempFolder::Make("qvx-sync-");
  ASSERT_TRUE(dir.ok());
  const std::string file = dir->path() + "/data";
  std::ofstream(file) << "kept";
  EXPECT_FALSE(SyncFile(file));
  EXPECT_EQ(ReadAll(file), "kept");
  auto err = SyncFile(dir->path() + "/missing");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Error().find("/missing"), std::string::npos);
}

TEST(IsTerminal, PipesAndFilesAreNotTerminals) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(IsTerminal(fds[0]));
  // For a pipe, EnableAnsiColors returns false.
  EXPECT_FALSE(EnableAnsiColors(fds[1]));
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_FALSE(IsTerminal(-1));
}

}  // namespace
}  // namespace quorvex::platform
