// The bounds of the local servers' connections, seen from a raw socket: a
// body announced or sent past the cap gets 413, a request that trickles in is
// cut off, and a well-formed request next to them is answered.
#include "tunnel/httpserver/connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace quorvex::httpserver {
namespace {

using namespace std::chrono_literals;

// A server made by NewServer with an echo route, serving on a thread.
class Served {
 public:
  explicit Served(RequestLimits limits) : server_(NewServer(limits)) {
    server_->Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    server_->set_pre_routing_handler([max = limits.maxBodyBytes](const httplib::Request& req, httplib::Response& res) {
      return RefuseLargeBody(req, res, max) ? httplib::Server::HandlerResponse::Handled
                                            : httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~Served() {
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
    Stop(*server_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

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
  ~Peer() { ::close(fd_); }
  bool connected() const { return connected_; }
  // False once the server has closed its side (a send then fails).
  bool Send(const std::string& data) {
    return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // What arrives until the server closes the connection or `patience` runs out.
  std::string ReadToEnd(std::chrono::milliseconds patience = 30s) {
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
  // True once the server has answered or closed the connection.
  bool Heard(std::chrono::milliseconds patience) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(patience.count())) > 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string Post(const std::string& headers) {
  return "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

TEST(BoundedConnections, BodiesPastTheCapGet413AndSmallerOnesAreServed) {
  Served served({.maxBodyBytes = 1 << 20});
  struct Case {
    const char* name;
    std::string request;
    const char* status;
    const char* body;
  } cases[] = {
      {"within the cap", Post("Content-Length: 5\r\n") + "hello", "HTTP/1.1 200", "5"},
      {"announced past the cap, never sent", Post("Content-Length: 1073741824\r\n"), "HTTP/1.1 413",
       "larger than 1048576 bytes"},
      {"announced beyond any number", Post("Content-Length: 99999999999999999999999\r\n"), "HTTP/1.1 413",
       "larger than"},
      {"chunked past the cap",
       Post("Transfer-Encoding: chunked\r\n") +
           [] {
             std::string chunks;
             for (int i = 0; i < 40; ++i) chunks += "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
             return chunks + "0\r\n\r\n";
           }(),
       "HTTP/1.1 413", "larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(served.port());
    ASSERT_TRUE(peer.connected());
    peer.Send(c.request + "\r\n");
    const std::string answer = peer.ReadToEnd();
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find(c.body), std::string::npos) << answer.substr(0, 400);
  }
}

// A request that trickles in is cut off once its whole time is up, however
// steadily its bytes come; a request on another connection meanwhile is
// answered at once.
TEST(BoundedConnections, ARequestThatTricklesInIsCutOff) {
  Served served({.read = 30s, .arrival = 1s, .maxBodyBytes = 1 << 20});
  Peer slow(served.port());
  ASSERT_TRUE(slow.connected());
  ASSERT_TRUE(slow.Send("POST /echo HTTP/1.1\r\n"));

  Peer quick(served.port());
  ASSERT_TRUE(quick.Send(Post("Content-Length: 2\r\n") + "hi"));
  EXPECT_EQ(quick.ReadToEnd().rfind("HTTP/1.1 200", 0), 0u);

  // A header byte every 100 ms would keep a per-read limit waiting for ever.
  bool cut = false;
  for (int i = 0; i < 600 && !cut; ++i) {
    cut = !slow.Send("X") || slow.Heard(100ms);
  }
  EXPECT_TRUE(cut) << "still reading the request after a minute";
}

}  // namespace
}  // namespace quorvex::httpserver
