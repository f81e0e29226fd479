// The parts of a lock's ownership that every system shares; taking and
// releasing the lock are system-specific.
#include "platform/file_lock.h"

#include <utility>

namespace quorvex::platform {

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Unlock();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  Unlock();
}

}  // namespace quorvex::platform
