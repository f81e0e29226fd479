/*
 * Reads a request's Content-Length and Transfer-Encoding headers one at a time into counts and
 * flags, then turns them into one framing verdict. Header only records what it sees and decides
 * nothing. Framing decides afterwards, checking the problems in a fixed order, so a request with
 * several faults always gets the same reason.
 */
#include "tunnel/httpserver/framing.h"

#include <limits>

#include "support/strings.h"
#include "tunnel/httpserver/head.h"

namespace quorvex::httpserver {
namespace {

// The digits of `value` as a number, the largest one when they do not fit;
// nothing when it is not all digits.
bool ReadLength(std::string_view value, uint64_t& out) {
  // A header with an empty value is not a number, so "Content-Length:" with nothing after it
  // counts as unreadable.
  if (value.empty()) return false;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Clamps instead of wrapping. For example, with n = 1844674407370955161 and digit 6, the limit
    // (max - 6) / 10 is 1844674407370955160, so n is past it and becomes max. Later digits keep it
    // at max.
    n = n > (std::numeric_limits<uint64_t>::max() - digit) / 10 ? std::numeric_limits<uint64_t>::max() : n * 10 + digit;
  }
  out = n;
  return true;
}

}  // namespace

void FramingReader::Header(std::string_view name, std::string_view value) {
  value = TrimBlanks(value);
  if (support::EqualFold(name, "Content-Length")) {
    uint64_t length = 0;
    if (!ReadLength(value, length)) {
      // length_ is still overwritten with 0 below, but lengthUnreadable_ takes precedence in
      // Framing, so that value is never used.
      lengthUnreadable_ = true;
    } else if (lengths_ > 0 && length != length_) {
      lengthsDiffer_ = true;
    }
    length_ = length;
    ++lengths_;
  } else if (support::EqualFold(name, "Transfer-Encoding")) {
    ++codingHeaders_;
    // This is recomputed on each Transfer-Encoding header. It is true only for a single such
    // header whose whole value is "chunked", so "chunked, chunked" or a second header makes it
    // false.
    soleChunked_ = codingHeaders_ == 1 && support::EqualFold(value, "chunked");
    // A list of codings, each perhaps with parameters after ";".
    while (!value.empty()) {
      const size_t comma = value.find(',');
      const std::string_view item = value.substr(0, comma);
      // With no comma left, the rest of the value is the last item and the loop ends.
      value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
      const std::string_view coding = TrimBlanks(item.substr(0, item.find(';')));
      // Empty items, as in "chunked,,", are skipped.
      if (!coding.empty() && !support::EqualFold(coding, "chunked")) otherCoding_ = true;
    }
  }
}

BodyFraming FramingReader::Framing() const {
  using Kind = BodyFraming::Kind;
  // An unreadable length is reported before any coding problem, even when both are present.
  if (lengthUnreadable_) return {Kind::Unreadable, 0, "the request's Content-Length is not a number"};
  if (otherCoding_) return {Kind::UnknownCoding, 0, "the request's transfer coding is not one this server reads"};
  if (codingHeaders_ > 0) {
    // A request that has both framings is refused rather than having one of them preferred.
    if (lengths_ > 0) return {Kind::Unreadable, 0, "the request has both a Content-Length and a Transfer-Encoding"};
    // The body is read as chunks only where "chunked" stands alone.
    if (!soleChunked_) {
      return {Kind::Unreadable, 0, "the request's Transfer-Encoding is not chunked alone"};
    }
    return {Kind::Chunked, 0, ""};
  }
  if (lengthsDiffer_) return {Kind::Unreadable, 0, "the request has Content-Length values that differ"};
  if (lengths_ > 0) return {Kind::Length, length_, ""};
  // No framing header at all means no body.
  return {};
}

}  // namespace quorvex::httpserver
