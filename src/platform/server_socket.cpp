// The buffering and the addresses of an accepted connection, alike on every
// system; the receives and sends are the system's.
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
