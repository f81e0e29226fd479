#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "platform/file_lock.h"
#include "support/context.h"
#include "support/format.h"

namespace quorvex::platform {
namespace {

support::Result<int> OpenLockFile(const std::string& path) {
  int fd;
  do {
    // The shared temporary folder is everyone's: a link planted at the
    // lock's name is refused, never followed.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return support::Errorf("cannot open lock file %s: %s", path, std::strerror(errno));
  return fd;
}

// 1: taken, 0: held by someone else, -1: failed (errno set).
int TryLock(int fd) {
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return 1;
  return errno == EWOULDBLOCK ? 0 : -1;
}

// Whether `path` still names the file open on `fd`: a lock taken on a file
// that a takeover has since removed guards nothing.
bool StillNamed(const std::string& path, int fd) {
  struct stat opened {
  }, named{};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

// The holder writes its process number into the file, so that a waiter can
// tell a lock whose holder has ended while a program it started, which kept
// the open file, holds it still.
void RecordHolder(int fd) {
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
}

bool HolderGone(int fd) {
  char text[32];
  const ssize_t n = ::pread(fd, text, sizeof text, 0);
  if (n <= 0) return false;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text, text + n, pid);
  if (ec != std::errc() || pid <= 0 || end == text + n || *end != '\n') return false;
  return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A second lock, beside the first, under which a new holder writes its
// number and a waiter removes a file whose holder has ended: so a waiter
// never removes the file that a new holder has just locked, nor does one of
// two waiters remove the file that the other has made and locked since.
support::Result<std::optional<int>> TakeGuard(const std::string& path) {
  QVX_TRY_ASSIGN(const int guard, OpenLockFile(path + ".takeover"));
  if (TryLock(guard) == 1) return std::optional<int>(guard);
  ::close(guard);
  return std::optional<int>();
}

enum class Outcome { Taken, Busy, Again };

// One try: the lock on the file `path` names, taken into `fd`.
support::Result<Outcome> TryOnce(const std::string& path, int& fd) {
  QVX_TRY_ASSIGN(fd, OpenLockFile(path));
  const int r = TryLock(fd);
  if (r < 0) {
    const int e = errno;
    ::close(fd);
    return support::Errorf("cannot lock %s: %s", path, std::strerror(e));
  }
  auto guard = TakeGuard(path);
  if (!guard.ok()) {
    ::close(fd);
    return guard.err();
  }
  Outcome outcome = Outcome::Busy;
  if (!*guard) {
    outcome = Outcome::Again;  // a takeover is under way
  } else if (r == 1) {
    outcome = StillNamed(path, fd) ? Outcome::Taken : Outcome::Again;
    if (outcome == Outcome::Taken) RecordHolder(fd);
  } else if (HolderGone(fd) && StillNamed(path, fd)) {
    // The next open makes a fresh file.
    ::unlink(path.c_str());
    outcome = Outcome::Again;
  }
  if (*guard) ::close(**guard);
  if (outcome != Outcome::Taken) ::close(fd);
  return outcome;
}

// The lock if it can be had now: a free one, or one whose holder has ended.
support::Result<std::optional<int>> TryTake(const std::string& path) {
  // A takeover or a removed file is tried again at once, a few times; then
  // it counts as held.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = -1;
    QVX_TRY_ASSIGN(const Outcome outcome, TryOnce(path, fd));
    if (outcome == Outcome::Taken) return std::optional<int>(fd);
    if (outcome == Outcome::Busy) break;
  }
  return std::optional<int>();
}

}  // namespace

support::Result<std::optional<FileLock>> FileLock::TryAcquire(const std::string& path) {
  QVX_TRY_ASSIGN(const auto fd, TryTake(path));
  if (!fd) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(*fd));
}

support::Result<FileLock> FileLock::Acquire(const std::string& path, const support::Context& ctx,
                                            std::chrono::milliseconds pollInterval) {
  // A blocking flock cannot be interrupted by the context, so poll instead.
  for (;;) {
    QVX_TRY_ASSIGN(const auto fd, TryTake(path));
    if (fd) return FileLock(*fd);
    if (ctx.WaitFor(pollInterval)) return support::Errorf("waiting for the lock on %s: %w", path, ctx.Err());
  }
}

void FileLock::Unlock() {
  if (handle_ < 0) return;
  int fd = static_cast<int>(handle_);
  // No waiter reads a number that is no longer the holder's.
  (void)!::ftruncate(fd, 0);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  handle_ = -1;
}

}  // namespace quorvex::platform

#endif  // !_WIN32
