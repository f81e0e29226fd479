// The console writes and the standard descriptors on POSIX: an output left
// non-blocking and full is waited for; only an output that can no longer be
// written counts as closed; descriptors closed at the start are opened on the
// null device, and remembered.
#include "platform/console_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/own_process.h"
#include "platform/standard_streams.h"

namespace quorvex::platform {
namespace {

// A pipe with the smallest buffer the system gives, its write end
// non-blocking (as another program sharing an output may leave it) and
// full.
struct FullPipe {
  int read = -1;
  int write = -1;
  size_t filled = 0;

  FullPipe() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    read = fds[0];
    write = fds[1];
    (void)::fcntl(write, F_SETPIPE_SZ, 4096);
    (void)::fcntl(write, F_SETFL, ::fcntl(write, F_GETFL) | O_NONBLOCK);
    const std::string block(4096, 'f');
    for (;;) {
      const ssize_t n = ::write(write, block.data(), block.size());
      if (n <= 0) break;
      filled += static_cast<size_t>(n);
    }
  }
  ~FullPipe() {
    if (read >= 0) ::close(read);
  }
};

TEST(ConsoleWrite, AnOutputThatIsFullIsWaitedForAndGetsEveryByte) {
  FullPipe pipe;
  ASSERT_GT(pipe.filled, 0u);
  std::FILE* out = ::fdopen(pipe.write, "w");
  ASSERT_NE(out, nullptr);
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";

  // The reader falls behind: it takes nothing for a while, then all of it.
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
      if (n <= 0) return;
      got.append(buffer, static_cast<size_t>(n));
    }
  });
  EXPECT_TRUE(WriteOutput(out, text));
  EXPECT_TRUE(WriteOutput(out, "the end\n"));
  std::fclose(out);
  reader.join();
  EXPECT_EQ(ClosedOutput(), Output::None);
  ASSERT_EQ(got.size(), pipe.filled + text.size() + 8);
  EXPECT_EQ(got.substr(pipe.filled), text + "the end\n");
}

using quorvex::testing::InAProcessOfItsOwn;

bool IsTheNullDevice(int fd) {
  struct stat got {
  }, null{};
  return ::fstat(fd, &got) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(got.st_mode) &&
         got.st_rdev == null.st_rdev;
}

// Started with both outputs closed: they are opened on the null device
// before anything else takes their numbers, their text goes there, and the
// program knows that nobody can read it.
int StartedWithItsOutputsClosed() {
  ::close(1);
  ::close(2);
  OpenStandardStreams();
  if (!IsTheNullDevice(1) || !IsTheNullDevice(2)) return 1;
  int fds[2];
  if (::pipe(fds) != 0 || fds[0] <= 2 || fds[1] <= 2) return 2;
  if (!WriteOutput(stdout, "nobody reads this\n") || !WriteOutput(stderr, "nor this\n")) return 3;
  if (ClosedOutput() != Output::None) return 4;
  if (OutputsOpen()) return 5;
  if (ClosedOutput() != Output::StandardOutput) return 6;
  return 0;
}

// Started with all three closed: the input too is opened on the null
// device (a pipe of the program's own there would be what every program it
// starts reads), and only the outputs count as closed.
int StartedWithEveryStandardDescriptorClosed() {
  ::close(0);
  ::close(1);
  ::close(2);
  OpenStandardStreams();
  if (!IsTheNullDevice(0) || !IsTheNullDevice(1) || !IsTheNullDevice(2)) return 1;
  if ((::fcntl(0, F_GETFL) & O_ACCMODE) != O_RDONLY) return 2;
  int fds[2];
  if (::pipe(fds) != 0 || fds[0] <= 2 || fds[1] <= 2) return 3;
  if (OutputsOpen()) return 4;
  return 0;
}

// Started without its input alone: its outputs are as they were.
int StartedWithoutItsInput() {
  ::close(0);
  OpenStandardStreams();
  if (!IsTheNullDevice(0)) return 1;
  int fds[2];
  if (::pipe(fds) != 0 || fds[0] <= 2 || fds[1] <= 2) return 2;
  if (!OutputsOpen() || ClosedOutput() != Output::None) return 3;
  return 0;
}

// Sent to the null device by the caller: an output like any other.
int StartedWithItsOutputOnTheNullDevice() {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0 || ::dup2(null, 1) != 1) return 1;
  OpenStandardStreams();
  if (!WriteOutput(stdout, "text\n")) return 2;
  if (!OutputsOpen() || ClosedOutput() != Output::None) return 3;
  return 0;
}

// A full device takes no byte: found without writing a line to it.
int StartedWithAFullDeviceAsItsOutput() {
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0 || ::dup2(full, 1) != 1) return 1;
  OpenStandardStreams();
  if (OutputsOpen()) return 2;
  if (ClosedOutput() != Output::StandardOutput) return 3;
  return 0;
}

// Only an output that can no longer be written is a closed one.
int WritesToOutputsThatCanAndCannotBeWritten() {
  int noReader[2];
  if (::pipe(noReader) != 0) return 1;
  ::close(noReader[0]);
  struct Case {
    std::FILE* out;
    bool written;
  };
  const Case opened[] = {
      {std::fopen("/dev/null", "w"), true},   // the null device
      {::fdopen(noReader[1], "w"), false},    // a pipe whose reader has gone
      {std::fopen("/dev/full", "w"), false},  // a full device
  };
  // Closed underneath its stream once nothing else opens one.
  std::FILE* closed = std::fopen("/dev/null", "w");
  if (closed == nullptr) return 2;
  ::close(::fileno(closed));
  const Case cases[] = {opened[0], opened[1], opened[2], {closed, false}};
  int missed = 10;
  for (const Case& c : cases) {
    if (c.out == nullptr || WriteOutput(c.out, "text\n") != c.written) return missed;
    ++missed;
  }
  if (ClosedOutput() != Output::Other) return 3;
  return 0;
}

TEST(ConsoleWrite, OnlyAnOutputThatCannotBeWrittenIsClosed) {
  InAProcessOfItsOwn(WritesToOutputsThatCanAndCannotBeWritten);
}

TEST(StandardStreams, OutputsClosedAtTheStartAreOpenedOnTheNullDeviceAndRemembered) {
  InAProcessOfItsOwn(StartedWithItsOutputsClosed);
  InAProcessOfItsOwn(StartedWithEveryStandardDescriptorClosed);
  InAProcessOfItsOwn(StartedWithoutItsInput);
  InAProcessOfItsOwn(StartedWithItsOutputOnTheNullDevice);
  InAProcessOfItsOwn(StartedWithAFullDeviceAsItsOutput);
}

}  // namespace
}  // namespace quorvex::platform
