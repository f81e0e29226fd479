#include "common/port_holder.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace quorvex::testing {

namespace {

#ifdef _WIN32
using Native = SOCKET;
constexpr Native kNone = INVALID_SOCKET;
void CloseNative(Native s) {
  ::closesocket(s);
}
// Winsock counts its users: the holder is one for as long as it lives.
void StartSockets() {
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
}
void EndSockets() {
  ::WSACleanup();
}
#else
using Native = int;
constexpr Native kNone = -1;
void CloseNative(Native s) {
  ::close(s);
}
void StartSockets() {}
void EndSockets() {}
#endif

}  // namespace

// No address-sharing option is set, so that the port stays this socket's
// alone on every system.
PortHolder::PortHolder(bool listen) {
  StartSockets();
  Native s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  socket_ = static_cast<std::uintptr_t>(s);
  if (s == kNone) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t length = sizeof addr;
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return;
  if (listen && ::listen(s, 5) != 0) return;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return;
  port_ = ntohs(addr.sin_port);
}

PortHolder::~PortHolder() {
  if (static_cast<Native>(socket_) != kNone) CloseNative(static_cast<Native>(socket_));
  EndSockets();
}

}  // namespace quorvex::testing
