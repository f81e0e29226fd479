// Moments as the service writes them in JSON: RFC 3339 date-times, each kept
// with the zone offset it was written in, so that a record read and written
// back shows the same text. The zero value is the unset time,
// 0001-01-01T00:00:00Z, which is also what a record's time holds until an
// answer sets it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/json_codec.h"
#include "support/result.h"

namespace quorvex::support {

// The time from one moment to a later one, as a duration made from times
// that another party wrote counts it: never negative, never stopped at a
// limit. A span with an unset end (what has not ended yet) or an unset start
// (what never started) is 0; one that cannot be right, an end before its
// start or a span longer than 64 bits of nanoseconds hold (about 292 years),
// is 0 too, and says which it was, for its caller to report.
struct Span {
  enum class Fault { kNone, kEndBeforeStart, kTooLong };
  std::chrono::nanoseconds length{0};
  Fault fault = Fault::kNone;
};

class Timestamp {
 public:
  // The unset time.
  Timestamp() = default;

  // "2024-05-01T10:20:30Z", "2024-05-01T10:20:30.25+05:30": a date, "T", a
  // time of day with an optional fraction of a second (digits past the ninth
  // are dropped), and "Z" or a numeric offset. Anything else is an error.
  static Result<Timestamp> Parse(std::string_view text);

  // The moment `when`, shown in the zone `offsetSeconds` east of UTC.
  static Timestamp InZone(std::chrono::system_clock::time_point when, int32_t offsetSeconds);

  bool IsZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }

  // RFC 3339 in the moment's own zone: the fraction only when it is not zero
  // and without trailing zeros, "Z" for a zero offset.
  std::string Format() const;

  // The same moment in the same zone (the same moment in any zone: the span
  // between them is zero).
  bool operator==(const Timestamp&) const = default;

  friend Span SpanBetween(const Timestamp& start, const Timestamp& end);

 private:
  // Seconds of 0001-01-01T00:00:00Z counted from 1970-01-01T00:00:00Z.
  static constexpr int64_t kZeroSeconds = -62135596800;

  int64_t seconds_ = kZeroSeconds;  // since 1970-01-01T00:00:00Z
  int32_t nanos_ = 0;               // [0, 1e9)
  int32_t offset_ = 0;              // seconds east of UTC, for showing it
};

Span SpanBetween(const Timestamp& start, const Timestamp& end);

namespace schema {

// A JSON string in the form Parse reads; null leaves the field as it was.
template <>
struct JsonCodec<Timestamp> {
  static std::string TypeName() { return "time.Time"; }
  static error FromJson(const Json& j, Timestamp& out, const DecodeContext&);
  static void ToJson(const Timestamp& v, Json& out);
  // Times are always written, the unset one included.
  static bool IsZeroJson(const Timestamp&) { return false; }
};

}  // namespace schema
}  // namespace quorvex::support
