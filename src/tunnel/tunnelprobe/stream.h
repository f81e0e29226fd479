// A byte stream to a server, opened by libcurl in connect-only mode (a
// direct TCP connection, a tunnel through an HTTP CONNECT proxy, or a
// WebSocket upgrade over TCP or TLS). Once started, a bridge task copies
// bytes between curl and one end of a socket pair; the other end is what
// libssh reads and writes. Closing either side ends the other: the bridge
// stops when the context ends, which makes every wait of libssh on its
// socket return at once.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/stream_socket.h"
#include "support/context.h"
#include "support/result.h"

namespace quorvex::tunnelprobe {

struct DialSpec {
  // "http://host:port" for a plain connection, "https://host:port" for TLS.
  std::string url{};
  // "http://host:port" of a CONNECT proxy; empty: direct.
  std::string proxy{};
  // The proxy's basic credentials, used when `proxyUser` is not empty.
  std::string proxyUser{};
  std::string proxyPassword{};
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  support::Context ctx;
};

class Stream {
 public:
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Sends all of `data` before the bridge starts; fails once `ctx` ends or
  // `deadline` passes.
  support::error SendAll(std::string_view data, std::chrono::steady_clock::time_point deadline);
  // Reads until `end` has arrived (everything read is returned, bytes past
  // `end` included), at most `limit` bytes; fails when the peer closes,
  // `ctx` ends or `deadline` passes.
  support::Result<std::string> ReadUntil(std::string_view end, size_t limit,
                                         std::chrono::steady_clock::time_point deadline);

  // Bytes already read from the server that belong to what follows (those
  // past a WebSocket upgrade's answer): the bridge delivers them first.
  void KeepRead(std::string bytes) { read_ = std::move(bytes); }

  // Starts the bridge and hands over libssh's end of the socket pair.
  support::Result<platform::StreamSocket> Bridge();

  struct Curl;

 private:
  friend support::Result<std::unique_ptr<Stream>> Dial(const DialSpec& spec);
  Stream(std::unique_ptr<Curl> curl, support::Context ctx);
  void Pump(platform::StreamSocket end, std::string toSSH);

  std::unique_ptr<Curl> curl_;
  support::Context ctx_;
  std::string read_;
  std::atomic<bool> stop_{false};
  support::CancelRegistration onDone_;
  std::thread bridge_;
};

// Opens the connection that `spec` describes. A failure names the step
// (connect, proxy, TLS) in curl's words.
support::Result<std::unique_ptr<Stream>> Dial(const DialSpec& spec);

// The WebSocket upgrade of `path` on `hostPort` over an open stream:
// success on a 101 answer, whose following bytes the stream keeps for the
// bridge. Any other answer is an error naming its status line.
support::error UpgradeWebSocket(Stream& stream, const std::string& hostPort, const std::string& path,
                                std::chrono::steady_clock::time_point deadline);

}  // namespace quorvex::tunnelprobe
