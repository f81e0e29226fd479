/*
 * Implements the same socket calls over Winsock, with errors and their text taken from
 * WSAGetLastError. Winsock is started once, when the first pair is made. Windows has no
 * socketpair, so the pair is made by connecting a loopback TCP client to a one-off listener. That
 * listener is a StreamSocket local to the call, so it is closed on every return, whether the call
 * succeeds or fails.
 */
#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>

#include "platform/network.h"
#include "platform/stream_socket.h"
#include "platform/winsock_windows.h"
#include "support/format.h"

namespace quorvex::platform {

namespace {

support::error SocketError(const char* what) {
  return support::Errorf("%s: %s", what, SocketErrorText(::WSAGetLastError()));
}

// The pair outlives the call, so Winsock stays started for the rest of the
// process once a pair was made.
bool StartWinsock() {
  // A function-local static starts Winsock once, on first use, even when several threads call at
  // once, and lives until the process exits.
  static const detail::WinsockSession session;
  return session.error() == 0;
}

}  // namespace

void StreamSocket::Close() {
  if (valid_) ::closesocket(static_cast<SOCKET>(id_));
  valid_ = false;
  id_ = 0;
}

support::error StreamSocket::SetNonBlocking() {
  u_long on = 1;
  // FIONBIO with a nonzero value turns non-blocking mode on.
  if (::ioctlsocket(static_cast<SOCKET>(id_), FIONBIO, &on) != 0) return SocketError("ioctlsocket");
  return nullptr;
}

support::Result<size_t> StreamSocket::Send(const char* data, size_t size) {
  const int n = ::send(static_cast<SOCKET>(id_), data, static_cast<int>(size), 0);
  if (n != SOCKET_ERROR) return static_cast<size_t>(n);
  if (::WSAGetLastError() == WSAEWOULDBLOCK) return size_t{0};
  return SocketError("send");
}

support::Result<size_t> StreamSocket::Receive(char* out, size_t size, bool& wouldBlock) {
  wouldBlock = false;
  const int n = ::recv(static_cast<SOCKET>(id_), out, static_cast<int>(size), 0);
  if (n != SOCKET_ERROR) return static_cast<size_t>(n);
  if (::WSAGetLastError() == WSAEWOULDBLOCK) {
    wouldBlock = true;
    return size_t{0};
  }
  return SocketError("recv");
}

support::Result<std::pair<StreamSocket, StreamSocket>> StreamSocketPair() {
  if (!StartWinsock()) return support::New("winsock start-up failed");
  StreamSocket listener(static_cast<SocketID>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  // Released first so that the destructor never passes INVALID_SOCKET to closesocket.
  if (static_cast<SOCKET>(listener.id()) == INVALID_SOCKET) {
    (void)listener.Release();
    return SocketError("socket");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is left at 0 so that bind picks a free one; getsockname then writes the chosen port
  // back into address, which connect uses.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof(address);
  const auto listenSocket = static_cast<SOCKET>(listener.id());
  // A backlog of 1 is enough, since exactly one client connects.
  if (::bind(listenSocket, reinterpret_cast<sockaddr*>(&address), len) != 0 || ::listen(listenSocket, 1) != 0 ||
      ::getsockname(listenSocket, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
    return SocketError("listen");
  }
  StreamSocket client(static_cast<SocketID>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  if (static_cast<SOCKET>(client.id()) == INVALID_SOCKET) {
    (void)client.Release();
    return SocketError("socket");
  }
  // On a blocking socket, connect completes against the listen queue before accept is called, so
  // this single thread does not wait on itself.
  if (::connect(static_cast<SOCKET>(client.id()), reinterpret_cast<sockaddr*>(&address), len) != 0) {
    return SocketError("connect");
  }
  const SOCKET accepted = ::accept(listenSocket, nullptr, nullptr);
  if (accepted == INVALID_SOCKET) return SocketError("accept");
  // The client end comes first in the pair and the accepted end second.
  return std::pair<StreamSocket, StreamSocket>(std::move(client), StreamSocket(static_cast<SocketID>(accepted)));
}

support::Result<bool> WaitSockets(std::span<SocketWait> sockets, std::chrono::milliseconds timeout) {
  std::vector<WSAPOLLFD> polls;
  polls.reserve(sockets.size());
  for (const auto& s : sockets) {
    SHORT events = 0;
    // POLLRDNORM and POLLWRNORM are WSAPoll's normal-data flags, the counterparts of POLLIN and
    // POLLOUT.
    if (s.wantRead) events |= POLLRDNORM;
    if (s.wantWrite) events |= POLLWRNORM;
    polls.push_back({static_cast<SOCKET>(s.id), events, 0});
  }
  const int rc = ::WSAPoll(polls.data(), static_cast<ULONG>(polls.size()), static_cast<INT>(timeout.count()));
  if (rc == SOCKET_ERROR) return SocketError("WSAPoll");
  for (size_t i = 0; i < sockets.size(); ++i) {
    sockets[i].readable = (polls[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    sockets[i].writable = (polls[i].revents & (POLLWRNORM | POLLERR)) != 0;
  }
  return rc > 0;
}

}  // namespace quorvex::platform

#endif  // _WIN32
