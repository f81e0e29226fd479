// Internal to the platform layer: an owned file descriptor and pipes whose
// ends are never inherited by a program started elsewhere in the process.
#pragma once

#ifndef _WIN32

#include <unistd.h>

#include <utility>

namespace quorvex::platform::detail {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Makes a close-on-exec pipe; false with errno set on failure.
bool MakePipe(Fd& readEnd, Fd& writeEnd);
// Switches a descriptor to non-blocking mode.
bool SetNonBlocking(int fd);

}  // namespace quorvex::platform::detail

#endif  // !_WIN32
