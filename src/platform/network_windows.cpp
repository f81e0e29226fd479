/*
 * Finds free loopback TCP ports on Windows and turns Winsock error codes into text. FreeLocalPorts
 * starts a Winsock session for the length of the call. It binds one socket per wanted port to port
 * 0 and reads back the port the system chose. Every socket stays in `held` until the function
 * returns. FreeLocalPort is the one-port case, and every error text comes from SocketErrorText.
 */
#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>

#include "platform/network.h"
#include "platform/stream_socket.h"
#include "platform/win_util_windows.h"
#include "platform/winsock_windows.h"
#include "support/format.h"

namespace quorvex::platform {

support::Result<std::vector<int>> FreeLocalPorts(int count) {
  std::vector<int> ports;
  // A count of zero or less returns an empty list without starting Winsock.
  if (count <= 0) return ports;
  const detail::WinsockSession winsock;
  if (winsock.error() != 0) {
    return support::Errorf("listen tcp localhost:0: winsock start-up failed: %s", SocketErrorText(winsock.error()));
  }
  // Each port stays bound until the last is read: the system gives no port
  // out twice.
  std::vector<StreamSocket> held;
  while (static_cast<int>(ports.size()) < count) {
    const SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock == INVALID_SOCKET) {
      return support::Errorf("listen tcp localhost:0: socket: %s", SocketErrorText(WSAGetLastError()));
    }
    // Taken into `held` before bind, so it is also held on each failing return below.
    held.emplace_back(static_cast<SocketID>(sock));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays 0 from `addr{}`, so bind picks a free one and getsockname writes it back into
    // `addr`.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(addr);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return support::Errorf("listen tcp localhost:0: %s", SocketErrorText(WSAGetLastError()));
    }
    // sin_port is in network byte order; ntohs gives the plain number.
    ports.push_back(ntohs(addr.sin_port));
  }
  return ports;
}

support::Result<int> FreeLocalPort() {
  // On success FreeLocalPorts(1) returns exactly one port, so front() has an element.
  QVX_TRY_ASSIGN(const auto ports, FreeLocalPorts(1));
  return ports.front();
}

std::string SocketErrorText(long code) {
  // Callers read the same reason from either system for the failures that
  // have one; the others keep the system's own text.
  switch (code) {
    case WSAECONNREFUSED: return "Connection refused";
    case WSAECONNRESET: return "Connection reset by peer";
    case WSAECONNABORTED: return "Software caused connection abort";
    case WSAETIMEDOUT: return "Connection timed out";
    case WSAENETUNREACH: return "Network is unreachable";
    case WSAEHOSTUNREACH: return "No route to host";
    case WSAEADDRINUSE: return "Address already in use";
    case WSAEADDRNOTAVAIL: return "Cannot assign requested address";
    case WSAEACCES: return "Permission denied";
    // Any other code gets the system's own message.
    default: return detail::SystemErrorText(static_cast<DWORD>(code));
  }
}

}  // namespace quorvex::platform

#endif  // _WIN32
