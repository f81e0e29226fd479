// A client on a loopback socket of its own, for the tests of the local
// servers that must send, leave and read as a peer does (POSIX sockets).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace quorvex::testing {

// A connected socket, closed when it goes.
class Peer {
 public:
  explicit Peer(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Peer() { Close(); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  // Leaves: what the server sends from here on is never read.
  void Close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  // False once the server has closed its side (a send then fails).
  bool Send(const std::string& data) {
    return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // What arrives until the server closes the connection or `patience` runs out.
  std::string ReadToEnd(std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    std::string got;
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    char buf[4096];
    while (std::chrono::steady_clock::now() < giveUp) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // One answer with a Content-Length body, as raw bytes; empty when the
  // connection closes or `patience` runs out first.
  std::string ReadAnswer(std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    char buf[4096];
    for (;;) {
      if (const size_t end = pending_.find("\r\n\r\n"); end != std::string::npos) {
        const size_t at = pending_.find("Content-Length: ");
        const size_t length = at < end ? std::stoul(pending_.substr(at + 16)) : 0;
        if (pending_.size() >= end + 4 + length) {
          std::string answer = pending_.substr(0, end + 4 + length);
          pending_.erase(0, answer.size());
          return answer;
        }
      }
      if (std::chrono::steady_clock::now() >= giveUp) return "";
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return "";
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
  // True once the server has answered or closed the connection.
  bool Heard(std::chrono::milliseconds patience) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(patience.count())) > 0;
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string pending_;
};

}  // namespace quorvex::testing
