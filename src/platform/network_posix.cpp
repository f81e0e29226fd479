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

#include "platform/network.h"
#include "support/format.h"

namespace quorvex::platform {

namespace {

// Closes the socket on every path out.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

support::Result<int> FreeLocalPort() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo("localhost", "0", &hints, &found); rc != 0) {
    return support::Errorf("lookup localhost: %s", ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  std::string lastError = "no address for localhost";
  for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
    Socket sock(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (sock.get() < 0 || ::bind(sock.get(), a->ai_addr, a->ai_addrlen) != 0) {
      lastError = support::Sprintf("listen tcp localhost:0: %s", std::strerror(errno));
      continue;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof(bound);
    if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
      lastError = support::Sprintf("getsockname: %s", std::strerror(errno));
      continue;
    }
    if (bound.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    lastError = "unexpected address family";
  }
  return support::New(lastError);
}

std::string SocketErrorText(long code) {
  return std::generic_category().message(static_cast<int>(code));
}

}  // namespace quorvex::platform

#endif  // _WIN32
