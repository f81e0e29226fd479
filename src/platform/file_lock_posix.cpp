#ifndef _WIN32

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

support::Result<std::optional<FileLock>> FileLock::TryAcquire(const std::string& path) {
  QVX_TRY_ASSIGN(const int fd, OpenLockFile(path));
  switch (TryLock(fd)) {
    case 1: return std::optional<FileLock>(FileLock(path, fd));
    case 0: ::close(fd); return std::optional<FileLock>();
    default: {
      int e = errno;
      ::close(fd);
      return support::Errorf("cannot lock %s: %s", path, std::strerror(e));
    }
  }
}

support::Result<FileLock> FileLock::Acquire(const std::string& path, const support::Context& ctx,
                                            std::chrono::milliseconds pollInterval) {
  QVX_TRY_ASSIGN(const int fd, OpenLockFile(path));
  // A blocking flock cannot be interrupted by the context, so poll instead.
  for (;;) {
    int r = TryLock(fd);
    if (r == 1) return FileLock(path, fd);
    if (r < 0) {
      int e = errno;
      ::close(fd);
      return support::Errorf("cannot lock %s: %s", path, std::strerror(e));
    }
    if (ctx.WaitFor(pollInterval)) {
      ::close(fd);
      return support::Errorf("waiting for the lock on %s: %w", path, ctx.Err());
    }
  }
}

void FileLock::Unlock() {
  if (handle_ < 0) return;
  int fd = static_cast<int>(handle_);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  handle_ = -1;
}

}  // namespace quorvex::platform

#endif  // !_WIN32
