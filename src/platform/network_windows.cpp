#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/network.h"
#include "platform/win_util_windows.h"
#include "platform/winsock_windows.h"
#include "support/format.h"

namespace quorvex::platform {

support::Result<int> FreeLocalPort() {
  const detail::WinsockSession winsock;
  if (winsock.error() != 0) {
    return support::Errorf("listen tcp localhost:0: winsock start-up failed: %s", SocketErrorText(winsock.error()));
  }
  SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (sock == INVALID_SOCKET) {
    return support::Errorf("listen tcp localhost:0: socket: %s", SocketErrorText(WSAGetLastError()));
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof(addr);
  int port = -1;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  const int lastError = WSAGetLastError();
  closesocket(sock);
  if (port < 0) return support::Errorf("listen tcp localhost:0: %s", SocketErrorText(lastError));
  return port;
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
    default: return detail::SystemErrorText(static_cast<DWORD>(code));
  }
}

}  // namespace quorvex::platform

#endif  // _WIN32
