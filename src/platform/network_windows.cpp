#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/network.h"
#include "platform/win_util_windows.h"
#include "support/format.h"

namespace quorvex::platform {

support::Result<int> FreeLocalPort() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return support::New("winsock start-up failed");
  SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (sock == INVALID_SOCKET) {
    WSACleanup();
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
  WSACleanup();
  if (port < 0) return support::Errorf("listen tcp localhost:0: %s", SocketErrorText(lastError));
  return port;
}

support::error ResolveHost(const std::string& host) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return support::New("winsock start-up failed");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (found) ::freeaddrinfo(found);
  WSACleanup();
  if (rc != 0) return support::Errorf("lookup %s: error %d", host, rc);
  return nullptr;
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
