/*
 * Wraps POSIX sockets for StreamSocket and for the pair and wait calls. Each socket is a
 * descriptor held as a SocketID, and a send or receive that would block returns a zero count
 * instead of an error. WaitSockets turns the caller's SocketWait entries into one poll call and
 * writes the results back into the same entries, in the same order.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/stream_socket.h"
#include "support/format.h"

namespace quorvex::platform {

// valid_, not id_, decides whether to close, since descriptor 0 can be a real socket; clearing
// both makes a second Close do nothing.
void StreamSocket::Close() {
  if (valid_) ::close(static_cast<int>(id_));
  valid_ = false;
  id_ = 0;
}

support::error StreamSocket::SetNonBlocking() {
  const int fd = static_cast<int>(id_);
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return support::Errorf("set non-blocking: %s", std::strerror(errno));
  }
  return nullptr;
}

support::Result<size_t> StreamSocket::Send(const char* data, size_t size) {
  // MSG_NOSIGNAL makes a send to a peer that has gone fail with EPIPE instead of raising SIGPIPE.
  const ssize_t n = ::send(static_cast<int>(id_), data, size, MSG_NOSIGNAL);
  if (n >= 0) return static_cast<size_t>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return size_t{0};
  return support::Errorf("send: %s", std::strerror(errno));
}

support::Result<size_t> StreamSocket::Receive(char* out, size_t size, bool& wouldBlock) {
  wouldBlock = false;
  const ssize_t n = ::recv(static_cast<int>(id_), out, size, 0);
  if (n >= 0) return static_cast<size_t>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    wouldBlock = true;
    return size_t{0};
  }
  return support::Errorf("recv: %s", std::strerror(errno));
}

support::Result<std::pair<StreamSocket, StreamSocket>> StreamSocketPair() {
  int fds[2];
  // SOCK_CLOEXEC keeps both ends out of any program the process starts later.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return support::Errorf("socketpair: %s", std::strerror(errno));
  }
  return std::pair<StreamSocket, StreamSocket>(StreamSocket(static_cast<SocketID>(fds[0])),
                                               StreamSocket(static_cast<SocketID>(fds[1])));
}

support::Result<bool> WaitSockets(std::span<SocketWait> sockets, std::chrono::milliseconds timeout) {
  std::vector<pollfd> polls;
  polls.reserve(sockets.size());
  for (const auto& s : sockets) {
    short events = 0;
    if (s.wantRead) events |= POLLIN;
    if (s.wantWrite) events |= POLLOUT;
    polls.push_back({static_cast<int>(s.id), events, 0});
  }
  const int rc = ::poll(polls.data(), polls.size(), static_cast<int>(timeout.count()));
  if (rc < 0) {
    // An interrupted poll is reported as a time-out, so the caller simply waits again.
    if (errno == EINTR) return false;
    return support::Errorf("poll: %s", std::strerror(errno));
  }
  for (size_t i = 0; i < sockets.size(); ++i) {
    // A hang-up or error counts as readable, so the reader calls Receive and learns of the close
    // or the failure there.
    sockets[i].readable = (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    sockets[i].writable = (polls[i].revents & (POLLOUT | POLLERR)) != 0;
  }
  return rc > 0;
}

}  // namespace quorvex::platform

#endif  // _WIN32
