/*
 * Finds free TCP ports on localhost for POSIX systems. getaddrinfo lists localhost's addresses,
 * and BindFreePort binds port 0 on one of them and reads back the port the system assigned. The
 * StreamSocket objects collected in held keep those sockets bound until FreeLocalPorts returns,
 * which is what keeps the ports distinct. FreeLocalPort is the same request with a count of one.
 */
#ifndef _WIN32

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/network.h"
#include "platform/stream_socket.h"
#include "support/format.h"

namespace quorvex::platform {

namespace {

// A socket bound to a port the system chose on address `a`, and that port.
support::Result<int> BindFreePort(const addrinfo& a, std::vector<StreamSocket>& held) {
  const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) return support::Errorf("listen tcp localhost:0: %s", std::strerror(errno));
  // The socket goes into held before bind, so it is owned and closed even when bind or getsockname
  // fails.
  held.emplace_back(static_cast<SocketID>(fd));
  if (::bind(fd, a.ai_addr, a.ai_addrlen) != 0) {
    return support::Errorf("listen tcp localhost:0: %s", std::strerror(errno));
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof(bound);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return support::Errorf("getsockname: %s", std::strerror(errno));
  }
  if (bound.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return support::New("unexpected address family");
}

}  // namespace

support::Result<std::vector<int>> FreeLocalPorts(int count) {
  std::vector<int> ports;
  // Zero or a negative count gives an empty list without any lookup.
  if (count <= 0) return ports;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo("localhost", "0", &hints, &found); rc != 0) {
    return support::Errorf("lookup localhost: %s", ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  // This ends up holding the last address's failure. If localhost has no address at all, this
  // message is what is returned.
  support::error lastError = support::New("no address for localhost");
  // Every port comes from the first address that takes one, and each stays
  // bound until the last is read: the system gives no port out twice.
  for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
    // Each address gets its own held list, so the sockets of a failed address are closed before
    // the next address is tried.
    std::vector<StreamSocket> held;
    auto first = BindFreePort(*a, held);
    if (!first.ok()) {
      lastError = first.err();
      continue;
    }
    ports.push_back(*first);
    while (static_cast<int>(ports.size()) < count) {
      // A failure after the first port returns at once, without trying the next address.
      QVX_TRY_ASSIGN(const int port, BindFreePort(*a, held));
      ports.push_back(port);
    }
    return ports;
  }
  return lastError;
}

support::Result<int> FreeLocalPort() {
  QVX_TRY_ASSIGN(const auto ports, FreeLocalPorts(1));
  return ports.front();
}

std::string SocketErrorText(long code) {
  // generic_category maps an errno value to its standard text, so ECONNREFUSED becomes "Connection
  // refused".
  return std::generic_category().message(static_cast<int>(code));
}

}  // namespace quorvex::platform

#endif  // _WIN32
