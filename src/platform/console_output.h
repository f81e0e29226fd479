// Console text, and the one process-wide event that says the console can no
// longer be written: a pipe whose reader has gone (a pager quit, `| head`), a
// collector that died, a disk that filled up.
#pragma once

#include <cstdio>
#include <streambuf>
#include <string_view>

namespace quorvex::platform {

// Writes `text` to `out` (the standard output or error) whole, waiting while
// the output cannot take more (a reader that falls behind never loses text
// nor stops anything). False when it could not be written whole because the
// output can no longer be written: the first such failure in the process
// raises the closed-output event, which the live signal bridge delivers as a
// message of its own (signals.h); later ones change nothing. Every console
// write of the program goes through here.
bool WriteOutput(std::FILE* out, std::string_view text);

// The stream whose write failed first; None while every console write has
// succeeded.
enum class Output { None, StandardOutput, StandardError, Other };
Output ClosedOutput();

// Whether the standard output and error can still be written: false once a
// write to one has failed, when one was closed at the program's start (its
// text goes to the null device, OpenStandardStreams), and when a look now
// finds one gone without writing to it (a pipe whose reader has left, a full
// device). What it finds raises the closed-output event as a failed write
// does. A run asks before it has its job made.
bool OutputsOpen();

// A stream buffer that writes each piece through WriteOutput at once, for
// the text the command tree writes to its output and error streams.
class ConsoleBuffer final : public std::streambuf {
 public:
  explicit ConsoleBuffer(std::FILE* out) : out_(out) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;

 private:
  std::FILE* out_;
};

}  // namespace quorvex::platform
