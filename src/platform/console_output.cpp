/*
 * Sends every console write through WriteWhole and records, once per process, which stream failed
 * first. That first failure delivers the closed-output event, whether it comes from a write or
 * from OutputsOpen's check. ConsoleBuffer feeds stream text into the same path.
 */
#include "platform/console_output.h"

#include <atomic>

#include "platform/bridge_delivery.h"
#include "platform/console_write.h"
#include "platform/standard_streams.h"

namespace quorvex::platform {
namespace {

// Which stream failed first; None until one does. Set once.
std::atomic<Output> gClosed{Output::None};

Output StreamOf(std::FILE* out) {
  if (out == stdout) return Output::StandardOutput;
  if (out == stderr) return Output::StandardError;
  return Output::Other;
}

// Only the first caller moves gClosed off None, so the event is delivered once even when threads
// fail together; later failures change nothing.
void RaiseClosed(std::FILE* out) {
  Output none = Output::None;
  if (gClosed.compare_exchange_strong(none, StreamOf(out))) detail::DeliverOutputClosed();
}

}  // namespace

bool WriteOutput(std::FILE* out, std::string_view text) {
  if (detail::WriteWhole(out, text)) return true;
  RaiseClosed(out);
  return false;
}

Output ClosedOutput() {
  return gClosed.load();
}

bool OutputsOpen() {
  if (ClosedOutput() != Output::None) return false;
  for (std::FILE* out : {stdout, stderr}) {
    if (detail::ClosedAtStart(out) || !detail::StillWritable(out)) {
      RaiseClosed(out);
      return false;
    }
  }
  return true;
}

ConsoleBuffer::int_type ConsoleBuffer::overflow(int_type c) {
  // EOF is no character: not_eof reports success without writing anything.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char one = traits_type::to_char_type(c);
  return WriteOutput(out_, std::string_view(&one, 1)) ? c : traits_type::eof();
}

std::streamsize ConsoleBuffer::xsputn(const char* text, std::streamsize count) {
  return WriteOutput(out_, std::string_view(text, static_cast<size_t>(count))) ? count : 0;
}

}  // namespace quorvex::platform
