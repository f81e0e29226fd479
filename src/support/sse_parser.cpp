/*
 * Implements SSEParser's incremental reading. Feed first buffers bytes until a leading mark can be
 * recognized and stripped, then splits each piece into lines, carrying an unfinished line in line_
 * and a pending CR in afterCR_ across calls, and hands each complete line to Line. Line builds the
 * current event in type_, data_ and hasData_, keeps id_ across events, and delivers the event on a
 * blank line. Fail clears the buffers and latches the error that every later Feed returns.
 */
#include "support/sse_parser.h"

#include <cctype>

#include "support/format.h"

namespace quorvex::support {
namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

}  // namespace

error SSEParser::Feed(std::string_view piece, const std::function<void(const SSEEvent&)>& onEvent) {
  if (failed_) return failed_;
  if (!started_) {
    // The mark may itself arrive split: hold the first bytes until they tell.
    line_.append(piece);
    if (line_.size() < kBOM.size() && kBOM.starts_with(line_)) return nullptr;
    std::string head = std::move(line_);
    line_.clear();
    started_ = true;
    if (head.starts_with(kBOM)) head.erase(0, kBOM.size());
    // The recursion goes only one level deep, since started_ is now set.
    return Feed(head, onEvent);
  }

  size_t start = 0;
  for (size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c != '\n' && c != '\r') {
      afterCR_ = false;
      continue;
    }
    if (c == '\n' && afterCR_) {
      // The second half of a CRLF.
      afterCR_ = false;
      start = i + 1;
      continue;
    }
    afterCR_ = c == '\r';
    // With nothing held, the line is passed as a slice of piece without copying.
    if (line_.empty()) {
      Line(piece.substr(start, i - start), onEvent);
    } else {
      line_.append(piece.substr(start, i - start));
      std::string line = std::move(line_);
      line_.clear();
      Line(line, onEvent);
    }
    start = i + 1;
    // Events completed earlier in this piece have already been delivered when the limit fails the
    // stream.
    if (Pending() > max_) return Fail();
  }
  line_.append(piece.substr(start));
  if (Pending() > max_) return Fail();
  return nullptr;
}

error SSEParser::Fail() {
  line_.clear();
  data_.clear();
  failed_ = Errorf("event stream: an event larger than %d bytes", max_);
  return failed_;
}

void SSEParser::Line(std::string_view line, const std::function<void(const SSEEvent&)>& onEvent) {
  if (line.empty()) {
    if (hasData_) {
      SSEEvent event;
      event.type = type_.empty() ? "message" : type_;
      // data_ is cleared after the move so the next event starts from a known empty string.
      event.data = std::move(data_);
      event.id = id_;
      data_.clear();
      type_.clear();
      hasData_ = false;
      onEvent(event);
    } else {
      type_.clear();
    }
    return;
  }
  if (line.front() == ':') return;  // a comment

  std::string_view field = line;
  std::string_view value;
  if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    // Only one space is dropped: "data:  x" yields " x".
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (field == "event") {
    type_ = value;
  } else if (field == "data") {
    if (hasData_) data_.push_back('\n');
    data_.append(value);
    hasData_ = true;
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) id_ = value;
  }
  // "retry" and unknown fields change nothing here: reconnection is the
  // reader's owner's business.
}

}  // namespace quorvex::support
