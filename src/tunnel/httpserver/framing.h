// How a request says where its body ends, read from its headers: by a
// length, by chunks, or not at all (no body). A framing this server cannot
// follow is told apart from the start, so that such a request is answered at
// once rather than read until its time runs out, and its bytes are never
// taken for the next request.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvex::httpserver {

struct BodyFraming {
  enum class Kind {
    None,     // no body
    Length,   // `length` bytes
    Chunked,  // chunks up to the empty one
    // Cannot be read: a Content-Length that is not a number, two that
    // differ, a transfer coding together with a length, chunked not alone.
    Unreadable,
    UnknownCoding,  // a transfer coding other than chunked
  };
  Kind kind = Kind::None;
  uint64_t length = 0;   // of Length; the largest value when it does not fit
  const char* why = "";  // of Unreadable and UnknownCoding
};

// Takes a request's headers one by one and tells its framing.
class FramingReader {
 public:
  void Header(std::string_view name, std::string_view value);
  BodyFraming Framing() const;

 private:
  int lengths_ = 0;
  uint64_t length_ = 0;
  bool lengthUnreadable_ = false;
  bool lengthsDiffer_ = false;
  int codingHeaders_ = 0;
  bool soleChunked_ = false;
  bool otherCoding_ = false;
};

}  // namespace quorvex::httpserver
