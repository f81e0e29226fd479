#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/standard_streams.h"

namespace quorvex::platform {
namespace {

// Which of the standard output (1) and error (2) were closed at the start.
std::atomic<bool> gClosedAtStart[3]{};

// Errors that leave the output as it was: try again.
bool Transient(int error) {
  return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

void OpenStandardStreams() {
  // In order: the null device opened for each closed one takes the lowest
  // free number, which is its own.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd > 0) gClosedAtStart[fd].store(true);
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0 || opened == fd) continue;
    ::dup2(opened, fd);
    ::close(opened);
  }
}

bool detail::ClosedAtStart(std::FILE* out) {
  if (out == stdout) return gClosedAtStart[1].load();
  if (out == stderr) return gClosedAtStart[2].load();
  return false;
}

bool detail::StillWritable(std::FILE* out) {
  const int fd = ::fileno(out);
  if (fd < 0) return false;
  pollfd watched{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&watched, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // A pipe whose reader has gone shows an error; a socket whose peer has
  // gone, a hang-up.
  if (ready > 0 && (watched.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  // A device that refuses every write (a full one) refuses an empty one too;
  // pipes, terminals and files take it as nothing.
  return ::write(fd, "", 0) >= 0 || Transient(errno);
}

}  // namespace quorvex::platform

#endif  // !_WIN32
