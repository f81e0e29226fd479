/*
 * Provides the Winsock side of the server's sockets with the same entry points as the POSIX build:
 * a stop flag, listener set-up, non-blocking accepts, a bind probe, a watch for a departed peer,
 * and each connection's reads, writes and waits. With no pipe to poll beside a socket, each wait
 * that must notice a stop polls in kSlice steps and checks the flag between them, so a Raise is
 * seen up to 50 ms late. The constructor switches connections to non-blocking mode, and Fill and
 * TrySend mark lasting failure in failed_.
 */
#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/network.h"
#include "platform/server_socket.h"
#include "platform/winsock_windows.h"
#include "support/format.h"

namespace quorvex::platform {

// Winsock cannot wait on a socket and an event in one poll, so a waiting
// connection looks at the flag between short slices of its wait.
struct StopSignal::Impl {
  std::atomic<bool> raised{false};
};

StopSignal::StopSignal() : impl_(std::make_unique<Impl>()) {}
StopSignal::~StopSignal() = default;
void StopSignal::Raise() {
  // Only the flag changes; waiters see it at their next slice.
  impl_->raised.store(true);
}
bool StopSignal::Raised() const {
  return impl_->raised.load();
}

namespace {

// Length of one poll between stop checks in AwaitPeerGone and WaitFor.
constexpr std::chrono::milliseconds kSlice{50};

SOCKET Sock(SocketHandle s) {
  return static_cast<SOCKET>(s);
}

// Formats an IPv4 or IPv6 address and sets port from network byte order; other families give an
// empty string and leave port untouched.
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

struct AddrInfo {
  addrinfo* list = nullptr;
  ~AddrInfo() {
    if (list) ::freeaddrinfo(list);
  }
};

// Closes the probe socket on every return path of CheckListen unless creating it failed.
struct OwnedSocket {
  SOCKET s;
  ~OwnedSocket() {
    if (s != INVALID_SOCKET) ::closesocket(s);
  }
};

}  // namespace

void PrepareListener(SocketHandle listener) {
  // SO_EXCLUSIVEADDRUSE keeps other sockets from binding the same address while this listener
  // holds it.
  BOOL exclusive = TRUE;
  ::setsockopt(Sock(listener), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
}

support::error SetListenBacklog(SocketHandle listener, int backlog) {
  // A socket that already listens keeps its queue length here; the system
  // queue of a listening socket is already generous.
  if (::listen(Sock(listener), backlog) != 0)
    return support::Errorf("listen: %s", SocketErrorText(::WSAGetLastError()));
  return nullptr;
}

void PrepareAccepting(SocketHandle listener) {
  // FIONBIO makes accept return WSAEWOULDBLOCK instead of waiting when nothing is queued.
  u_long nonBlocking = 1;
  ::ioctlsocket(static_cast<SOCKET>(listener), FIONBIO, &nonBlocking);
}

Accepted AcceptWaiting(SocketHandle listener) {
  // There is no retry loop: any error other than WSAEWOULDBLOCK is reported as Failed.
  const SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s != INVALID_SOCKET) return {.status = Accepted::Status::Connection, .socket = static_cast<SocketHandle>(s)};
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? Accepted{} : Accepted{.status = Accepted::Status::Failed};
}

void CloseListener(SocketHandle listener) {
  ::closesocket(static_cast<SOCKET>(listener));
}

support::error CheckListen(const std::string& host, int port) {
  // Keeps Winsock started for the whole probe; its start-up error is checked before any socket
  // call.
  const detail::WinsockSession winsock;
  const std::string address = host + ":" + std::to_string(port);
  if (winsock.error() != 0) {
    return support::Errorf("listen tcp %s: winsock start-up failed: %s", address, SocketErrorText(winsock.error()));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  AddrInfo found;
  // The lookup's error code is not turned into text here, unlike the POSIX build.
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found.list) != 0) {
    return support::Errorf("listen tcp %s: lookup %s failed", address, host);
  }
  for (const addrinfo* a = found.list; a; a = a->ai_next) {
    OwnedSocket sock{::socket(a->ai_family, a->ai_socktype, a->ai_protocol)};
    if (sock.s == INVALID_SOCKET)
      return support::Errorf("listen tcp %s: socket: %s", address, SocketErrorText(::WSAGetLastError()));
    BOOL exclusive = TRUE;
    ::setsockopt(sock.s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    if (::bind(sock.s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      return support::Errorf("listen tcp %s: bind: %s", address, SocketErrorText(::WSAGetLastError()));
    }
    // Success after binding the first returned address alone; no listen is made, and sock closes
    // on return.
    return nullptr;
  }
  return support::Errorf("listen tcp %s: no address", address);
}

// Gives the same results as the POSIX watch: true when the peer closed or failed, false on stop,
// on a poll error or on fresh bytes; the stop flag is checked once per slice.
bool AwaitPeerGone(SocketHandle socket, const StopSignal& stop) {
  for (;;) {
    if (stop.Raised()) return false;
    WSAPOLLFD p{Sock(socket), POLLRDNORM, 0};
    const int n = ::WSAPoll(&p, 1, static_cast<INT>(kSlice.count()));
    if (n < 0) return false;
    // A slice that ended with no event only leads to the next stop check.
    if (n == 0) continue;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    char c = 0;
    // MSG_PEEK leaves the byte for later reads; 0 means the peer closed.
    const int got = ::recv(Sock(socket), &c, 1, MSG_PEEK);
    if (got == 0) return true;
    if (got > 0) return false;
    // WSAEWOULDBLOCK means nothing was there after all, so the loop goes on; any other error
    // counts as the peer gone.
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return true;
  }
}

ServerConnection::ServerConnection(SocketHandle socket, const StopSignal& stop, ConnectionLimits limits)
    : socket_(socket),
      stop_(stop),
      limits_(limits),
      // Left unwritten: a burst of new connections would otherwise touch
      // every page of every buffer at once, though most heads fill one.
      in_(std::make_unique_for_overwrite<char[]>(kInBuffer)) {
  // TCP_NODELAY sends small responses at once.
  BOOL on = TRUE;
  ::setsockopt(Sock(socket_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  // Non-blocking, so recv and send return WSAEWOULDBLOCK instead of waiting and every wait goes
  // through WaitFor.
  u_long nonBlocking = 1;
  ::ioctlsocket(Sock(socket_), FIONBIO, &nonBlocking);
}

ServerConnection::~ServerConnection() {
  // Pending output is flushed before shutdown and close.
  Flush();
  ::shutdown(Sock(socket_), SD_BOTH);
  ::closesocket(Sock(socket_));
}

bool ServerConnection::EndSending() {
  if (!Flush()) return false;
  ::shutdown(Sock(socket_), SD_SEND);
  return true;
}

bool ServerConnection::WaitFor(bool write, std::chrono::milliseconds limit, bool wakeOnStop) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (wakeOnStop && stop_.Raised()) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline passed, during a previous slice or already at entry.
    if (left.count() <= 0) return false;
    // With wakeOnStop the wait is cut into slices, so a 120 ms limit polls 50, 50, then about 20
    // ms, checking the flag before each; without it one poll takes the whole remainder.
    const auto slice = wakeOnStop ? std::min(left, kSlice) : left;
    WSAPOLLFD p{Sock(socket_), static_cast<SHORT>(write ? POLLWRNORM : POLLRDNORM), 0};
    const int n = ::WSAPoll(&p, 1, static_cast<INT>(slice.count()));
    if (n < 0) return false;
    // Any event counts as ready, errors included, for the next recv or send to report.
    if (n > 0) return true;
  }
}

// One receive: 1 with bytes, 0 when the peer closed, -1 when nothing is
// there yet, -2 on failure.
namespace {
int Receive(SOCKET s, char* buf, size_t size, size_t& got) {
  const int n = ::recv(s, buf, static_cast<int>(size), 0);
  if (n > 0) {
    got = static_cast<size_t>(n);
    return 1;
  }
  if (n == 0) return 0;
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? -1 : -2;
}
}  // namespace

ServerConnection::Intake ServerConnection::Fill() {
  const size_t room = MakeRoom();
  size_t got = 0;
  switch (Receive(Sock(socket_), in_.get() + inEnd_, room, got)) {
    case 1:
      inEnd_ += got;
      // A short read means Winsock had nothing more queued: room 4096 and got 1000 set drained_.
      drained_ = got < room;
      return Intake::Received;
    case -1: drained_ = true; return Intake::Nothing;
    case -2: failed_ = true; return Intake::Ended;
    default: return Intake::Ended;  // the peer closed
  }
}

ServerConnection::Sending ServerConnection::TrySend() {
  size_t sent = 0;
  bool blocked = false;
  while (!failed_ && !blocked && sent < out_.size()) {
    // No flag is passed: Windows has no SIGPIPE to suppress.
    const int n = ::send(Sock(socket_), out_.data() + sent, static_cast<int>(out_.size() - sent), 0);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
      blocked = true;
    } else {
      // A zero-byte send or any error other than WSAEWOULDBLOCK fails the connection.
      failed_ = true;
    }
  }
  // Only the sent prefix is dropped, so after Blocked the rest stays queued for the next try.
  out_.erase(0, sent);
  return failed_ ? Sending::Failed : blocked ? Sending::Blocked : Sending::Done;
}

bool ServerConnection::WaitForRequest(std::chrono::milliseconds idle) {
  if (inBegin_ < inEnd_) return true;
  if (failed_ || !Flush()) return false;
  // No read is tried before the wait, unlike the POSIX build; WaitFor returns in its first slice
  // when bytes are already queued.
  if (!WaitFor(false, idle, true)) return false;
  return Fill() == Intake::Received;
}

ServerConnection::Address ServerConnection::Ask(bool peer) const {
  sockaddr_storage addr{};
  int len = sizeof addr;
  Address found;
  // known is set even if the lookup fails, leaving ip empty.
  found.known = true;
  const int rc = peer ? ::getpeername(Sock(socket_), reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(Sock(socket_), reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc == 0) found.ip = AddressText(addr, found.port);
  return found;
}

}  // namespace quorvex::platform

#endif  // _WIN32
