// The buffering, the waits built on one receive or send, and the addresses
// of an accepted connection, alike on every system; the receives, the sends
// and the waits for the socket are the system's.
#include <algorithm>
#include <cstring>

#include "platform/server_socket.h"

namespace quorvex::platform {

size_t ServerConnection::MakeRoom() {
  if (inBegin_ == inEnd_) {
    inBegin_ = inEnd_ = 0;
  } else if (inEnd_ == kInBuffer && inBegin_ > 0) {
    std::memmove(in_.get(), in_.get() + inBegin_, inEnd_ - inBegin_);
    inEnd_ -= inBegin_;
    inBegin_ = 0;
  }
  return kInBuffer - inEnd_;
}

bool ServerConnection::BufferFull() const {
  return inEnd_ - inBegin_ == kInBuffer;
}

ServerConnection::Intake ServerConnection::TakeArrived() {
  if (failed_) return Intake::Ended;
  if (BufferFull()) return Intake::Nothing;
  return Fill();
}

bool ServerConnection::Readable() {
  if (inBegin_ < inEnd_) return true;
  if (failed_ || !Flush()) return false;
  return WaitFor(false, ReadWait(), false);
}

bool ServerConnection::Writable() {
  return !failed_ && WaitFor(true, limits_.write, false);
}

long ServerConnection::Read(char* out, size_t size) {
  if (inBegin_ >= inEnd_) {
    if (failed_ || !Flush()) return -1;
    for (;;) {
      const Intake got = Fill();
      if (got == Intake::Received) break;
      if (got == Intake::Nothing && WaitFor(false, ReadWait(), false)) continue;
      if (got == Intake::Ended && !failed_) return 0;  // the peer closed
      failed_ = true;
      return -1;
    }
  }
  const size_t n = std::min(size, inEnd_ - inBegin_);
  std::memcpy(out, in_.get() + inBegin_, n);
  inBegin_ += n;
  return static_cast<long>(n);
}

long ServerConnection::Write(const char* data, size_t size) {
  if (failed_) return -1;
  out_.append(data, size);
  if (out_.size() >= 65536 && !Flush()) return -1;
  return static_cast<long>(size);
}

bool ServerConnection::Flush() {
  // Each wait for the socket to take more is bounded by the write limit.
  Sending sending = TrySend();
  while (sending == Sending::Blocked) {
    if (!WaitFor(true, limits_.write, false)) {
      failed_ = true;
      break;
    }
    sending = TrySend();
  }
  out_.clear();
  return !failed_;
}

void ServerConnection::RemoteAddress(std::string& ip, int& port) const {
  if (!remote_.known) remote_ = Ask(true);
  ip = remote_.ip;
  port = remote_.port;
}

void ServerConnection::LocalAddress(std::string& ip, int& port) const {
  if (!local_.known) local_ = Ask(false);
  ip = local_.ip;
  port = local_.port;
}

}  // namespace quorvex::platform
