// The wait for a peer's going on an accepted connection, on the system's own
// sockets: a peer that closes or resets its connection has gone; one that
// sends its next request, or stays until the wait is stopped, has not, and
// what it sent is left for the server.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/native_socket.h"
#include "platform/server_socket.h"

namespace quorvex::platform {
namespace {

namespace sockets = quorvex::testing::sockets;

// A loopback connection: the peer's end and the end the server accepted.
class Connection {
 public:
  Connection() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    peer_ = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(peer_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    served_ = ::accept(listener_, nullptr, nullptr);
  }
  ~Connection() {
    for (sockets::Native s : {peer_, served_, listener_}) {
      if (s != sockets::kNone) sockets::Close(s);
    }
  }
  SocketHandle served() const { return static_cast<SocketHandle>(served_); }
  void Send(const std::string& data) {
    EXPECT_EQ(::send(peer_, data.data(), static_cast<int>(data.size()), sockets::kNoSignal),
              static_cast<int>(data.size()));
  }
  // Closes the peer's end; with `reset`, without the orderly end.
  void ClosePeer(bool reset) {
    if (reset) {
      linger abort{};
      abort.l_onoff = 1;
      abort.l_linger = 0;
      ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    }
    sockets::Close(peer_);
    peer_ = sockets::kNone;
  }
  // What the peer sent and the server has not read.
  std::string Unread(size_t size) {
    std::string got(size, '\0');
    pollfd p{served_, POLLIN, 0};
    if (sockets::Poll(&p, 1, 60000) != 1) return "";
    const int n = ::recv(served_, got.data(), static_cast<int>(size), 0);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return got;
  }

 private:
  sockets::User winsock_;
  sockets::Native listener_ = sockets::kNone;
  sockets::Native peer_ = sockets::kNone;
  sockets::Native served_ = sockets::kNone;
};

TEST(AwaitPeerGone, APeerThatClosesOrResetsHasGone) {
  for (const bool reset : {false, true}) {
    Connection conn;
    conn.ClosePeer(reset);
    StopSignal stop;
    EXPECT_TRUE(AwaitPeerGone(conn.served(), stop)) << (reset ? "reset" : "closed");
  }
}

TEST(AwaitPeerGone, APeerThatSendsItsNextRequestStaysAndItsBytesAreLeft) {
  const std::string next = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  Connection conn;
  conn.Send(next);
  StopSignal stop;
  EXPECT_FALSE(AwaitPeerGone(conn.served(), stop));
  EXPECT_EQ(conn.Unread(next.size()), next);
}

TEST(AwaitPeerGone, AWaitForAPeerThatStaysEndsWithTheStop) {
  Connection conn;
  StopSignal stop;
  bool gone = true;
  std::thread waiting([&] { gone = AwaitPeerGone(conn.served(), stop); });
  stop.Raise();
  waiting.join();
  EXPECT_FALSE(gone);
}

}  // namespace
}  // namespace quorvex::platform
