#include "common/port_holder.h"

#include "common/native_socket.h"

namespace quorvex::testing {

using sockets::Native;

// No address-sharing option is set, so that the port stays this socket's
// alone on every system.
PortHolder::PortHolder(bool listen) : user_(std::make_unique<sockets::User>()) {
  Native s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  socket_ = static_cast<std::uintptr_t>(s);
  if (s == sockets::kNone) return;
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
  if (static_cast<Native>(socket_) != sockets::kNone) sockets::Close(static_cast<Native>(socket_));
}

}  // namespace quorvex::testing
