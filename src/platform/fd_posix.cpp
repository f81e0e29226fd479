#ifndef _WIN32

#include "platform/fd_posix.h"

#include <fcntl.h>

namespace quorvex::platform::detail {

bool MakePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
#if defined(__linux__) || defined(__FreeBSD__)
  // Atomic close-on-exec: another thread's fork cannot inherit these ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
#else
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  readEnd = Fd(fds[0]);
  writeEnd = Fd(fds[1]);
  return true;
}

bool SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace quorvex::platform::detail

#endif  // !_WIN32
