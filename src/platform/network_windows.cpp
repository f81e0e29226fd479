#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/network.h"
#include "support/format.h"

namespace quorvex::platform {

support::Result<int> FreeLocalPort() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return support::New("winsock start-up failed");
  SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (sock == INVALID_SOCKET) {
    WSACleanup();
    return support::Errorf("listen tcp localhost:0: socket error %d", WSAGetLastError());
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
  if (port < 0) return support::Errorf("listen tcp localhost:0: socket error %d", lastError);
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

}  // namespace quorvex::platform

#endif  // _WIN32
