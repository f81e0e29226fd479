#ifndef _WIN32

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console_write.h"
#include "support/defer.h"

namespace quorvex::platform::detail {
namespace {

// Errors that leave the output as it was: try again.
bool Transient(int error) {
  return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

// Waits until `fd` takes more, or shows that it never will (then the next
// write says why). False when the descriptor is not open.
bool AwaitRoom(int fd) {
  for (;;) {
    pollfd watched{fd, POLLOUT, 0};
    const int ready = ::poll(&watched, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    return (watched.revents & POLLNVAL) == 0;
  }
}

}  // namespace

bool WriteWhole(std::FILE* out, std::string_view text) {
  // One writer at a time per stream, so that each text arrives whole.
  ::flockfile(out);
  support::Defer unlock([out] { ::funlockfile(out); });
  // Every console write comes here; the stream's own buffer holds nothing,
  // unless something wrote around it.
  if (std::fflush(out) != 0) return false;
  const int fd = ::fileno(out);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && Transient(errno)) {
      if (errno != EINTR && !AwaitRoom(fd)) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace quorvex::platform::detail

#endif  // !_WIN32
