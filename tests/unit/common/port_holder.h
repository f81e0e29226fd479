// A loopback port held by a socket of the test itself for the life of a
// test: bound and listening, so that connections open, or bound only, so
// that nothing answers on it and yet no other socket can bind it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quorvex::testing {

namespace sockets {
class User;
}

class PortHolder {
 public:
  explicit PortHolder(bool listen);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  // The port held; 0 when no socket could take one.
  int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<sockets::User> user_;  // first in, last out: the socket needs it
  std::uintptr_t socket_;
  int port_ = 0;
};

}  // namespace quorvex::testing
