/*
 * Tracks where a request with a body ends. Of reads the framing and Expect headers from the head
 * and builds a tracker only for a body worth waiting for. Take then counts bytes through the
 * states: the head, then either a known-length body or the chunk states. In the chunk states
 * Chunked reads size lines, the CRLF after data and trailers byte by byte. Any malformed line or
 * total over the cap jumps straight to Done, so the loop stops waiting and hands the request on.
 */
#include "tunnel/httpserver/request_end.h"

#include <algorithm>

#include "support/strings.h"
#include "tunnel/httpserver/framing.h"
#include "tunnel/httpserver/head.h"

namespace quorvex::httpserver {
namespace {

// A line of a chunked body (a chunk size with its extension, a trailer) may
// be no longer: past it the body is malformed.
constexpr size_t kMaxChunkLine = 4096;

}  // namespace

std::optional<RequestEnd> RequestEnd::Of(std::string_view head, size_t maxBodyBytes) {
  FramingReader framing;
  RequestEnd end;
  // Take is fed from the request's first byte, so the head's own length is counted off first.
  end.left_ = head.size();
  end.maxBody_ = maxBodyBytes;
  ForEachHeader(head, [&](std::string_view name, std::string_view value) {
    framing.Header(name, value);
    if (support::EqualFold(name, "Expect")) end.expectsContinue_ = support::EqualFold(value, "100-continue");
    return true;
  });
  const BodyFraming f = framing.Framing();
  if (f.kind == BodyFraming::Kind::Chunked) {
    end.chunked_ = true;
    return end;
  }
  // A zero length, a length over the cap, or a framing of None, Unreadable or UnknownCoding leaves
  // nothing to wait for.
  if (f.kind != BodyFraming::Kind::Length || f.length == 0 || f.length > maxBodyBytes) return std::nullopt;
  end.body_ = f.length;
  return end;
}

size_t RequestEnd::Take(std::string_view bytes) {
  size_t used = 0;
  while (used < bytes.size() && part_ != Part::Done) {
    const size_t rest = bytes.size() - used;
    if (part_ == Part::Head || part_ == Part::Body || part_ == Part::ChunkData) {
      // Takes as much of the current part as this call holds. With a 100-byte head and a 10-byte
      // body, Take of 105 bytes uses them all and leaves 5 in Body. The next Take of 20 returns 5
      // and reaches Done.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, rest));
      used += n;
      left_ -= n;
      if (left_ > 0) continue;
      if (part_ == Part::ChunkData) {
        part_ = Part::ChunkDataEnd;
      } else if (part_ == Part::Head && chunked_) {
        part_ = Part::ChunkSize;
      } else if (part_ == Part::Head) {
        part_ = Part::Body;
        left_ = body_;
      } else {
        part_ = Part::Done;
      }
      continue;
    }
    // Size lines, data ends and trailers are read one byte at a time.
    Chunked(bytes[used++]);
  }
  return used;
}

void RequestEnd::Chunked(char c) {
  // CR and LF are not counted, so a line ends the body as malformed only once its other bytes pass
  // the limit.
  if (c != '\r' && c != '\n' && ++lineLength_ > kMaxChunkLine) {
    part_ = Part::Done;
    return;
  }
  switch (part_) {
    case Part::ChunkSize:
      if (c == '\n') {
        EndChunkSize();
      } else if (extension_ || c == '\r') {
      } else if (const int digit = support::HexDigitValue(c); digit >= 0) {
        size_ = size_ * 16 + static_cast<uint64_t>(digit);
        ++digits_;
        // With maxBody_ 1000, the size "3e9" reaches 1001 at its third digit and stops here.
        if (size_ > maxBody_) part_ = Part::Done;  // the library cuts it at its cap
      } else if (c == ';' || c == ' ' || c == '\t') {
        extension_ = true;
      } else {
        part_ = Part::Done;
      }
      return;
    case Part::ChunkDataEnd:
      if (c == '\n') {
        part_ = Part::ChunkSize;
        lineLength_ = 0;
      } else if (c != '\r') {
        // The CR before the LF after chunk data is optional. Any other byte is malformed.
        part_ = Part::Done;
      }
      return;
    case Part::Trailer:
      if (c == '\n') {
        // Only a line with nothing but an optional CR ends the trailers.
        if (lineLength_ == 0) part_ = Part::Done;
        lineLength_ = 0;
      }
      return;
    default: return;
  }
}

void RequestEnd::EndChunkSize() {
  body_ += size_;
  // A size line with no digits, such as ";ext", is malformed. body_ sums every chunk so the cap
  // applies to the whole body.
  if (digits_ == 0 || body_ > maxBody_) {
    part_ = Part::Done;
    return;
  }
  // A zero-size chunk is the last one; trailers follow it.
  part_ = size_ == 0 ? Part::Trailer : Part::ChunkData;
  left_ = size_;
  size_ = 0;
  digits_ = 0;
  extension_ = false;
  lineLength_ = 0;
}

}  // namespace quorvex::httpserver
