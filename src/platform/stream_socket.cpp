#include "platform/stream_socket.h"

namespace quorvex::platform {

StreamSocket& StreamSocket::operator=(StreamSocket&& other) noexcept {
  if (this != &other) {
    Close();
    id_ = std::exchange(other.id_, 0);
    valid_ = std::exchange(other.valid_, false);
  }
  return *this;
}

}  // namespace quorvex::platform
