// A reader of server-sent events (the text/event-stream format) fed with the
// body of a stream in pieces as they arrive, split anywhere: lines end with
// LF, CR or CRLF (a CRLF split between two pieces stays one line end); a line
// that begins with a colon is a comment; "event" names the event's type,
// "data" lines are joined with a line break, "id" and "retry" are read and
// kept to the event but mean nothing to the reader; a blank line ends the
// event, which is handed over when it has data. A leading byte-order mark is
// skipped. An event that grows beyond the size limit (its pending line
// included) fails the stream: a peer cannot make the reader hold without end.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace quorvex::support {

struct SSEEvent {
  std::string type = "message";  // "event", else "message"
  std::string data;              // the "data" lines, joined with "\n"
  std::string id;                // the last "id" seen in the stream
};

class SSEParser {
 public:
  static constexpr size_t kMaxEventBytes = size_t{1} << 20;  // 1 MiB

  explicit SSEParser(size_t maxEventBytes = kMaxEventBytes) : max_(maxEventBytes) {}

  // Reads the next piece of the stream and calls `onEvent` for each event it
  // completes, in order. After an error (an event over the limit) the parser
  // stays failed and reads nothing more.
  error Feed(std::string_view piece, const std::function<void(const SSEEvent&)>& onEvent);

 private:
  void Line(std::string_view line, const std::function<void(const SSEEvent&)>& onEvent);
  error Fail();
  size_t Pending() const { return line_.size() + data_.size() + type_.size(); }

  size_t max_;
  std::string line_;  // the line read so far
  std::string data_;
  std::string type_;
  bool hasData_ = false;
  std::string id_;
  bool afterCR_ = false;  // the last byte was a CR: an LF next ends nothing
  bool started_ = false;  // past a leading byte-order mark
  error failed_;
};

}  // namespace quorvex::support
