// The operating system's side of a local HTTP server: the listening
// socket's backlog, the readiness probe, and the accepted connections with
// buffered reads and writes under time limits. A connection waiting for its
// next request wakes when the server's stop signal is raised, so a server
// with idle keep-alive connections stops at once.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"

namespace quorvex::platform {

// A socket as the HTTP library hands it over (a descriptor here, a SOCKET
// on Windows).
using SocketHandle = std::uintptr_t;

// The options of a socket about to listen: its address may be taken again
// at once after a previous server ended, but never while another socket
// listens on it (no port sharing between servers).
void PrepareListener(SocketHandle listener);

// Sets the length of the queue of connections not yet accepted. The server
// library listens with a short queue; a burst of clients would be refused.
support::error SetListenBacklog(SocketHandle listener, int backlog);

// Makes accepting on `listener` never wait.
void PrepareAccepting(SocketHandle listener);
// A connection that waits on the listener, accepted without waiting.
// Nothing when none waits; Failed when the system refused (out of
// descriptors, say).
struct Accepted {
  enum class Status { Connection, Nothing, Failed } status = Status::Nothing;
  SocketHandle socket = 0;
};
Accepted AcceptWaiting(SocketHandle listener);
void CloseListener(SocketHandle listener);

// Tries to listen on host:port and lets go at once; the failure names the
// address and the system's reason ("listen tcp 127.0.0.1:9000: bind: Address
// already in use"), nil when the port could be taken.
support::error CheckListen(const std::string& host, int port);

// Raised once when a server stops; wakes every connection that waits for
// its next request.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Raise();
  bool Raised() const;

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Waits while the peer of an accepted connection stays: true once it has
// gone (it closed its side, or the connection failed); false once `stop` is
// raised, or when bytes of a further request arrive, past which its going
// cannot be seen without reading them. Reads nothing off the connection.
bool AwaitPeerGone(SocketHandle socket, const StopSignal& stop);

struct ConnectionLimits {
  std::chrono::milliseconds read{std::chrono::seconds(10)};   // one wait for bytes of a request
  std::chrono::milliseconds write{std::chrono::seconds(10)};  // one wait to send
};

// One accepted connection. Owns the socket: shuts it down and closes it when
// destroyed.
class ServerConnection {
 public:
  ServerConnection(SocketHandle socket, const StopSignal& stop, ConnectionLimits limits);
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // Waits up to `idle` for the first bytes of the next request: true when
  // some are there; false on time-out, when the peer closed the connection,
  // or once the stop signal is raised.
  bool WaitForRequest(std::chrono::milliseconds idle);
  // Bytes are buffered, or some arrive within the read limit.
  bool Readable();
  // The socket takes more bytes within the write limit.
  bool Writable();
  // Up to `size` bytes: from the buffer, else (after sending what is
  // pending) from the socket within the read limit. 0 when the peer closed,
  // -1 on failure or time-out.
  long Read(char* out, size_t size);
  // Buffers the bytes; a full buffer is sent. -1 on failure.
  long Write(const char* data, size_t size);
  // Sends what is buffered; false on failure.
  bool Flush();
  // Sends what is buffered and then the end of the stream: the peer reads
  // the connection's end after the answer it was sent, while what it still
  // sends can be read and dropped. False when the answer could not be sent.
  bool EndSending();
  // Without waiting: what has arrived is added after the buffered bytes.
  // Ended when the peer closed or the connection failed.
  enum class Intake { Received, Nothing, Ended };
  Intake TakeArrived();
  // The bytes received and not read yet.
  std::string_view Buffered() const { return {in_.get() + inBegin_, inEnd_ - inBegin_}; }
  // Drops `n` buffered bytes, answered without being read.
  void Skip(size_t n) { inBegin_ += std::min(n, inEnd_ - inBegin_); }
  // No room is left in the buffer: the request head there is not whole yet.
  bool BufferFull() const;
  // The last receive took all the socket held: later bytes show as readiness.
  bool Drained() const { return drained_; }
  // Sends what is buffered as far as the socket takes it, without waiting.
  enum class Sending { Done, Blocked, Failed };
  Sending TrySend();
  // Reads (and Readable) wait no later than `deadline`, whatever the read
  // limit, until another deadline is set: a request must arrive whole by then.
  void SetReadDeadline(std::chrono::steady_clock::time_point deadline) { readDeadline_ = deadline; }

  // Asked of the system once per connection.
  void RemoteAddress(std::string& ip, int& port) const;
  void LocalAddress(std::string& ip, int& port) const;
  SocketHandle handle() const { return socket_; }

 private:
  bool WaitFor(bool write, std::chrono::milliseconds limit, bool wakeOnStop);
  // The read limit, cut short by the read deadline.
  std::chrono::milliseconds ReadWait() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(readDeadline_ - std::chrono::steady_clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), limits_.read);
  }

  SocketHandle socket_;
  const StopSignal& stop_;
  ConnectionLimits limits_;
  // One receive after the buffered bytes, without waiting: Nothing when
  // none was there; Ended when the peer closed or the connection failed
  // (failed_ then set).
  Intake Fill();
  // Moves the buffered bytes to the front when the end is reached; the room
  // left after them.
  size_t MakeRoom();

  struct Address {
    std::string ip;
    int port = 0;
    bool known = false;
  };
  // The peer's address, or the connection's own.
  Address Ask(bool peer) const;
  static constexpr size_t kInBuffer = 16384;

  std::unique_ptr<char[]> in_;
  size_t inBegin_ = 0;
  size_t inEnd_ = 0;
  std::string out_;
  bool failed_ = false;
  bool drained_ = false;
  mutable Address remote_, local_;
  std::chrono::steady_clock::time_point readDeadline_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace quorvex::platform
