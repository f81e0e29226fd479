// Test helpers for console output: a pseudo-terminal whose far end the test
// reads, a pipe, and a scoped change of one environment variable.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/scoped_env.h"
#include "common/wait_until.h"

namespace quorvex::testing {

// Drains whatever `fd` has to offer within `wait`.
inline std::string ReadAvailable(int fd, std::chrono::milliseconds wait = std::chrono::milliseconds(200)) {
  std::string out;
  char buf[4096];
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A pseudo-terminal: `out()` is the terminal end that the code under test
// writes to, `Read()` returns what arrived at the other end.
class Pty {
 public:
  Pty() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0) {
      // Raw mode, so what the test reads is byte for byte what was written.
      termios mode{};
      ::tcgetattr(slave_, &mode);
      ::cfmakeraw(&mode);
      ::tcsetattr(slave_, TCSANOW, &mode);
      file_ = ::fdopen(slave_, "w");
      std::setvbuf(file_, nullptr, _IONBF, 0);
    }
  }
  ~Pty() {
    if (file_) std::fclose(file_);
    if (master_ >= 0) ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return file_ != nullptr; }
  std::FILE* out() const { return file_; }
  std::string Read(std::chrono::milliseconds wait = std::chrono::milliseconds(200)) const {
    std::fflush(file_);
    return ReadAvailable(master_, wait);
  }
  // Reads until what arrived holds `part`, however long a busy machine takes
  // to hand it over (the kernel passes a terminal's output on from a worker
  // thread, not in the write), then what follows within a short while.
  std::string ReadUntil(const std::string& part) const {
    std::fflush(file_);
    std::string out;
    WaitUntil([&] {
      out += ReadAvailable(master_, std::chrono::milliseconds(5));
      return out.find(part) != std::string::npos;
    });
    return out + ReadAvailable(master_, std::chrono::milliseconds(20));
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::FILE* file_ = nullptr;
};

// A console as a person at a terminal has it: no CI, colours allowed, an
// xterm, and a pseudo-terminal for the output.
struct ColourConsole {
  ScopedEnv ci{"CI", std::nullopt};
  ScopedEnv noColor{"NO_COLOR", std::nullopt};
  ScopedEnv term{"TERM", "xterm"};
  Pty pty;
};

// A pipe: the code under test writes to `out()`; `Read()` drains the other end.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read_ = fds[0];
      file_ = ::fdopen(fds[1], "w");
      std::setvbuf(file_, nullptr, _IONBF, 0);
    }
  }
  ~Pipe() {
    if (file_) std::fclose(file_);
    if (read_ >= 0) ::close(read_);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  std::FILE* out() const { return file_; }
  std::string Read(std::chrono::milliseconds wait = std::chrono::milliseconds(100)) const {
    std::fflush(file_);
    return ReadAvailable(read_, wait);
  }

 private:
  int read_ = -1;
  std::FILE* file_ = nullptr;
};

}  // namespace quorvex::testing
