/*
 * Provides the POSIX side of the server's sockets: a stop signal built on a pipe, listener set-up
 * and non-blocking accepts, a bind probe for an address, a watch for a departed peer, and each
 * connection's reads, writes and waits. A raised StopSignal leaves its pipe readable, so every
 * poll that includes the read end wakes; AwaitPeerGone and ServerConnection::WaitFor share it that
 * way. PrepareAccepting must run before AcceptWaiting, which expects a non-blocking listener.
 * Connections are non-blocking too: each wait goes through poll with a deadline, and Fill and
 * TrySend record a lasting failure in failed_.
 */
#ifndef _WIN32

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/fd_posix.h"
#include "platform/server_socket.h"
#include "platform/stop_signal_posix.h"
#include "support/format.h"

namespace quorvex::platform {

StopSignal::StopSignal() : impl_(std::make_unique<Impl>()) {
  // The write end is made non-blocking so Raise never stalls; when MakePipe fails, only the atomic
  // flag carries the signal.
  if (detail::MakePipe(impl_->readEnd, impl_->writeEnd)) detail::SetNonBlocking(impl_->writeEnd.get());
}

StopSignal::~StopSignal() = default;

void StopSignal::Raise() {
  // exchange lets only the first Raise write, so the pipe holds at most one byte however often it
  // is raised.
  if (impl_->raised.exchange(true)) return;
  if (impl_->writeEnd.valid()) {
    const char c = 0;
    ssize_t n = ::write(impl_->writeEnd.get(), &c, 1);
    (void)n;  // the pipe stays readable from here on; one byte is enough
  }
}

bool StopSignal::Raised() const {
  return impl_->raised.load();
}

namespace {

int SocketFd(SocketHandle s) {
  return static_cast<int>(s);
}

// Formats an IPv4 or IPv6 address as text and sets port from network byte order; any other family
// gives an empty string and leaves port as it was.
std::string AddressText(const sockaddr_storage& addr, int& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in->sin6_addr, buf, sizeof buf);
    port = ntohs(in->sin6_port);
  }
  return buf;
}

int PollMillis(std::chrono::milliseconds d) {
  // Clamps a wait to poll's int range: a deadline already passed, say -5 ms, gives 0, an immediate
  // check, and anything over 2^30 ms (about 12 days) is cut to 1073741824.
  return d.count() < 0 ? 0 : d.count() > 1 << 30 ? 1 << 30 : static_cast<int>(d.count());
}

// Frees the getaddrinfo list on every return path of CheckListen.
struct AddrInfo {
  addrinfo* list = nullptr;
  ~AddrInfo() {
    if (list) ::freeaddrinfo(list);
  }
};

}  // namespace

void PrepareListener(SocketHandle listener) {
  const int on = 1;
  ::setsockopt(SocketFd(listener), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

support::error SetListenBacklog(SocketHandle listener, int backlog) {
  if (::listen(SocketFd(listener), backlog) != 0) return support::Errorf("listen: %s", std::strerror(errno));
  return nullptr;
}

// Makes the listener non-blocking so AcceptWaiting returns at once when nothing is queued; the
// flags stay as they are if F_GETFL fails.
void PrepareAccepting(SocketHandle listener) {
  const int fd = static_cast<int>(listener);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

Accepted AcceptWaiting(SocketHandle listener) {
  for (;;) {
    // SOCK_CLOEXEC keeps accepted sockets from passing to programs this process starts.
    const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return {.status = Accepted::Status::Connection, .socket = static_cast<SocketHandle>(fd)};
    // An interrupted call, or a connection aborted while it was queued, is no reason to stop
    // accepting, so the loop tries again.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    // Nothing is queued: a default Accepted reports that.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    return {.status = Accepted::Status::Failed};
  }
}

void CloseListener(SocketHandle listener) {
  ::shutdown(static_cast<int>(listener), SHUT_RDWR);
  ::close(static_cast<int>(listener));
}

// Resolves host with a numeric port, then binds and listens on a socket for the first address
// returned; the socket closes when it leaves scope, so success means only that the address could
// be taken at that moment.
support::error CheckListen(const std::string& host, int port) {
  const std::string address = host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  AddrInfo found;
  if (const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found.list); rc != 0) {
    return support::Errorf("listen tcp %s: lookup %s: %s", address, host, ::gai_strerror(rc));
  }
  for (const addrinfo* a = found.list; a; a = a->ai_next) {
    detail::Fd sock(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!sock.valid()) return support::Errorf("listen tcp %s: socket: %s", address, std::strerror(errno));
    const int on = 1;
    ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(sock.get(), a->ai_addr, a->ai_addrlen) != 0) {
      return support::Errorf("listen tcp %s: bind: %s", address, std::strerror(errno));
    }
    if (::listen(sock.get(), 1) != 0)
      return support::Errorf("listen tcp %s: listen: %s", address, std::strerror(errno));
    return nullptr;
  }
  // Reached only when the lookup yields an empty list.
  return support::Errorf("listen tcp %s: no address", address);
}

// Blocks until the peer closes or fails (true), or until the stop signal, a poll error or fresh
// bytes from the peer end the watch (false).
bool AwaitPeerGone(SocketHandle socket, const StopSignal& stop) {
  const int stopFd = stop.impl().readEnd.get();
  // A signal that cannot wake the wait leaves the peer unwatched.
  if (stopFd < 0) return false;
#ifdef POLLRDHUP
  constexpr short kEnded = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;
#else
  constexpr short kEnded = POLLHUP | POLLERR | POLLNVAL;
#endif
  for (;;) {
    if (stop.Raised()) return false;
    // The stop pipe is polled beside the socket, so a Raise wakes this otherwise endless wait.
    pollfd fds[2] = {{SocketFd(socket), static_cast<short>(POLLIN | kEnded), 0}, {stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    if (fds[0].revents & kEnded) return true;
    // POLLIN without an end flag can mean data or an orderly close; the peek below tells them
    // apart.
    if (!(fds[0].revents & POLLIN)) continue;
    char c = 0;
    // MSG_PEEK leaves any byte for the connection's own reads and MSG_DONTWAIT keeps the check
    // from blocking; 0 bytes means end of stream.
    const ssize_t n = ::recv(SocketFd(socket), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    if (n > 0) return false;
    // A spurious wake-up loops back to poll; any other error counts as the peer being gone.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
  }
}

ServerConnection::ServerConnection(SocketHandle socket, const StopSignal& stop, ConnectionLimits limits)
    : socket_(socket),
      stop_(stop),
      limits_(limits),
      // Left unwritten: a burst of new connections would otherwise touch
      // every page of every buffer at once, though most heads fill one.
      in_(std::make_unique_for_overwrite<char[]>(kInBuffer)) {
  // TCP_NODELAY sends small responses without holding them back to batch them.
  const int on = 1;
  ::setsockopt(SocketFd(socket_), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Waits go through poll with their own limits.
  detail::SetNonBlocking(SocketFd(socket_));
}

ServerConnection::~ServerConnection() {
  // Pending output is flushed before the socket is shut down and closed.
  Flush();
  ::shutdown(SocketFd(socket_), SHUT_RDWR);
  ::close(SocketFd(socket_));
}

bool ServerConnection::EndSending() {
  if (!Flush()) return false;
  ::shutdown(SocketFd(socket_), SHUT_WR);
  return true;
}

bool ServerConnection::WaitFor(bool write, std::chrono::milliseconds limit, bool wakeOnStop) {
  const int stopFd = wakeOnStop ? stop_.impl().readEnd.get() : -1;
  if (wakeOnStop && stop_.Raised()) return false;
  // The deadline is fixed once, so a retry after EINTR waits only for what is left of limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pollfd fds[2] = {{SocketFd(socket_), static_cast<short>(write ? POLLOUT : POLLIN), 0}, {stopFd, POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int n = ::poll(fds, stopFd >= 0 ? 2 : 1, PollMillis(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    if (stopFd >= 0 && fds[1].revents != 0) return false;
    // Any event on the socket, errors and hang-ups included, counts as ready, leaving the next
    // recv or send to report them.
    return fds[0].revents != 0;
  }
}

ServerConnection::Intake ServerConnection::Fill() {
  const size_t room = MakeRoom();
  for (;;) {
    const ssize_t n = ::recv(SocketFd(socket_), in_.get() + inEnd_, room, 0);
    if (n > 0) {
      inEnd_ += static_cast<size_t>(n);
      // A read shorter than the room offered means the kernel had no more queued: room 4096 and n
      // 1000 set drained_ to true.
      drained_ = static_cast<size_t>(n) < room;
      return Intake::Received;
    }
    // An orderly close ends intake without marking the connection failed.
    if (n == 0) return Intake::Ended;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      drained_ = true;
      return Intake::Nothing;
    }
    failed_ = true;
    return Intake::Ended;
  }
}

ServerConnection::Sending ServerConnection::TrySend() {
  size_t sent = 0;
  bool blocked = false;
  while (!failed_ && !blocked && sent < out_.size()) {
    // MSG_NOSIGNAL turns a write to a vanished peer into an error instead of SIGPIPE.
    const ssize_t n = ::send(SocketFd(socket_), out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      blocked = true;
    } else if (n >= 0 || errno != EINTR) {
      failed_ = true;
    }
  }
  // Only the sent prefix is dropped: with 10000 bytes queued, 6000 sent and then EAGAIN, 4000
  // remain and Blocked is returned.
  out_.erase(0, sent);
  return failed_ ? Sending::Failed : blocked ? Sending::Blocked : Sending::Done;
}

bool ServerConnection::WaitForRequest(std::chrono::milliseconds idle) {
  // Bytes already buffered start the next request, so no read or wait is needed.
  if (inBegin_ < inEnd_) return true;
  // The previous response is flushed first, so the client is not left waiting for it while this
  // side waits for the client.
  if (failed_ || !Flush()) return false;
  // The next request is often there already: one receive, no wait.
  const Intake first = Fill();
  if (first != Intake::Nothing) return first == Intake::Received;
  // Only this wait honours the idle limit and the stop signal.
  if (!WaitFor(false, idle, true)) return false;
  return Fill() == Intake::Received;
}

ServerConnection::Address ServerConnection::Ask(bool peer) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  Address found;
  // known is set even when the lookup fails; ip then stays empty.
  found.known = true;
  const int rc = peer ? ::getpeername(SocketFd(socket_), reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(SocketFd(socket_), reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc == 0) found.ip = AddressText(addr, found.port);
  return found;
}

}  // namespace quorvex::platform

#endif  // !_WIN32
