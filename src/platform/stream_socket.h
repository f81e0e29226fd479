// Stream sockets that a program hands to a library which reads and writes a
// socket itself (the SSH library): a connected pair of sockets, one end for
// the library and one for the code that feeds it, with non-blocking sends
// and receives and a wait on several sockets at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "support/result.h"

namespace quorvex::platform {

// A socket as the system names it (a descriptor here, a SOCKET on Windows).
using SocketID = std::uintptr_t;

// One stream socket, closed when dropped. Move-only.
class StreamSocket {
 public:
  StreamSocket() = default;
  explicit StreamSocket(SocketID id) : id_(id), valid_(true) {}
  StreamSocket(StreamSocket&& other) noexcept
      : id_(std::exchange(other.id_, 0)), valid_(std::exchange(other.valid_, false)) {}
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;
  ~StreamSocket() { Close(); }

  SocketID id() const { return id_; }
  // Gives up ownership: the socket is the caller's to close.
  SocketID Release() {
    valid_ = false;
    return std::exchange(id_, 0);
  }
  void Close();

  // Makes sends and receives return at once when they would wait.
  support::error SetNonBlocking();
  // Bytes sent; 0 when the socket would block; an error when the peer is
  // gone or the send failed.
  support::Result<size_t> Send(const char* data, size_t size);
  // Bytes received; 0 when the peer closed, or with `wouldBlock` set when
  // nothing has arrived yet.
  support::Result<size_t> Receive(char* out, size_t size, bool& wouldBlock);

 private:
  SocketID id_ = 0;
  bool valid_ = false;
};

// Two connected stream sockets. On Windows, which has no such call, a
// listener on the loopback address joins them and is closed at once.
support::Result<std::pair<StreamSocket, StreamSocket>> StreamSocketPair();

// A socket to wait on and what to wait for; `readable` and `writable` tell
// what came (a closed or failed socket counts as readable).
struct SocketWait {
  SocketID id = 0;
  bool wantRead = false;
  bool wantWrite = false;
  bool readable = false;
  bool writable = false;
};

// Waits until one of the sockets is ready as asked or `timeout` passes;
// false on time-out.
support::Result<bool> WaitSockets(std::span<SocketWait> sockets, std::chrono::milliseconds timeout);

}  // namespace quorvex::platform
