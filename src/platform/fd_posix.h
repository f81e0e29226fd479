// Internal to the platform layer: an owned file descriptor and pipes whose
// ends are never inherited by a program started elsewhere in the process.
#pragma once

#ifndef _WIN32

#include <unistd.h>

#include <string>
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
  // Gives up ownership: the descriptor is the caller's to close.
  int Release() { return std::exchange(fd_, -1); }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// How OpenForWrite treats a file already at the path.
enum class WriteOpen {
  Replace,          // emptied and given `mode`
  ReplaceKeepMode,  // emptied; keeps its own permission bits
  Append,           // written at its end; keeps its own permission bits
};

// Opens `path` for writing without following a link at its own name (one
// there is refused, a dangling one too, so nothing is created through it),
// without waiting on a FIFO, and only when a regular file is there or none
// is (then it is made with `mode`, set on the open file whatever the umask).
// With `create` false only a file that is there is opened. The descriptor is
// close-on-exec and blocking; on failure `error` holds the message.
Fd OpenForWrite(const std::string& path, unsigned mode, WriteOpen how, std::string& error, bool create = true);

// Makes a close-on-exec pipe; false with errno set on failure.
bool MakePipe(Fd& readEnd, Fd& writeEnd);
// Switches a descriptor to non-blocking mode.
bool SetNonBlocking(int fd);

}  // namespace quorvex::platform::detail

#endif  // !_WIN32
