/*
 * Reads and writes RFC 3339 date-times by hand. Parse checks the fixed layout field by field with
 * ReadDigits and Expect, checks the calendar date through std::chrono, and stores UTC seconds,
 * nanoseconds and the offset the text was written in. Format shifts back into that offset before
 * splitting the moment into date and time of day. SpanBetween subtracts two moments with overflow
 * checks.
 */
#include "support/timestamp.h"

#include "support/format.h"
#include "support/json_node.h"

namespace quorvex::support {

namespace {

using namespace std::chrono;

constexpr int64_t kNanosPerSecond = 1000000000;

// Reads exactly `n` digits at `pos` into `out`.
bool ReadDigits(std::string_view s, size_t& pos, size_t n, int& out) {
  // With too few characters left this fails, and `pos` and `out` change only on success.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  pos += n;
  return true;
}

bool Expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

std::string Two(int v) {
  return Sprintf("%02d", v);
}

}  // namespace

Result<Timestamp> Timestamp::Parse(std::string_view text) {
  const auto bad = [&]() -> Result<Timestamp> {
    return Errorf("parsing time %q as RFC 3339: bad form", std::string(text));
  };
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!ReadDigits(text, pos, 4, year) || !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, month) ||
      !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, day) || !Expect(text, pos, 'T') ||
      !ReadDigits(text, pos, 2, hour) || !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, minute) ||
      !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, second)) {
    return bad();
  }
  int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are consumed but not added, so a longer fraction is truncated, not
      // rounded.
      if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return bad();
    // Scales to nanoseconds by the digits missing from nine: ".25" reads 25 and is multiplied by
    // 10 seven times, giving 250000000.
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  int offset = 0;
  if (Expect(text, pos, 'Z')) {
    offset = 0;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!ReadDigits(text, pos, 2, oh) || !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, om)) return bad();
    if (oh > 23 || om > 59) return Errorf("parsing time %q as RFC 3339: zone offset out of range", std::string(text));
    // East of UTC is positive: "+05:30" gives 19800 seconds, which is subtracted below to reach
    // UTC.
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return bad();
  }
  if (pos != text.size()) return bad();

  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // date.ok() rejects days the month lacks, such as February 30; a second of 60 is rejected as
  // well.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
    return Errorf("parsing time %q as RFC 3339: day or time out of range", std::string(text));
  }
  Timestamp t;
  // The local date and time become seconds since the epoch, minus the offset, so 10:20:30+05:30 is
  // stored as 04:50:30 UTC of that day.
  t.seconds_ = sys_days(date).time_since_epoch().count() * 86400 + hour * 3600 + minute * 60 + second - offset;
  t.nanos_ = static_cast<int32_t>(nanos);
  t.offset_ = offset;
  return t;
}

Timestamp Timestamp::InZone(system_clock::time_point when, int32_t offsetSeconds) {
  const auto whole = floor<seconds>(when);
  Timestamp t;
  t.seconds_ = whole.time_since_epoch().count();
  t.nanos_ = static_cast<int32_t>(duration_cast<nanoseconds>(when - whole).count());
  t.offset_ = offsetSeconds;
  return t;
}

std::string Timestamp::Format() const {
  const int64_t local = seconds_ + offset_;
  int64_t days = local / 86400;
  int64_t secOfDay = local % 86400;
  // Division truncates toward zero, so a moment before the epoch must move into the previous day:
  // local -1 gives day 0 and -1 seconds, corrected to day -1 at 86399, which is
  // 1969-12-31T23:59:59.
  if (secOfDay < 0) {
    secOfDay += 86400;
    --days;
  }
  const year_month_day date{sys_days(std::chrono::days(days))};
  std::string out =
      Sprintf("%04d-%s-%sT%s:%s:%s", static_cast<int>(date.year()), Two(static_cast<int>(unsigned(date.month()))),
              Two(static_cast<int>(unsigned(date.day()))), Two(static_cast<int>(secOfDay / 3600)),
              Two(static_cast<int>(secOfDay / 60 % 60)), Two(static_cast<int>(secOfDay % 60)));
  if (nanos_ != 0) {
    std::string frac = Sprintf("%09d", nanos_);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (offset_ == 0) return out + "Z";
  const int abs = offset_ < 0 ? -offset_ : offset_;
  // The offset's magnitude is split into hours and minutes and its sign is written separately, so
  // -19800 shows as "-05:30".
  return out + (offset_ < 0 ? "-" : "+") + Two(abs / 3600) + ":" + Two(abs / 60 % 60);
}

Span SpanBetween(const Timestamp& start, const Timestamp& end) {
  if (start.IsZero() || end.IsZero()) return {};
  const int64_t secs = end.seconds_ - start.seconds_;
  const int64_t nanos = static_cast<int64_t>(end.nanos_) - start.nanos_;
  // A later second with a smaller end fraction passes this check: the negative nanosecond
  // difference is added to the scaled seconds below.
  if (secs < 0 || (secs == 0 && nanos < 0)) return {.fault = Span::Fault::kEndBeforeStart};
  int64_t scaled = 0;
  int64_t total = 0;
  if (__builtin_mul_overflow(secs, kNanosPerSecond, &scaled) || __builtin_add_overflow(scaled, nanos, &total)) {
    return {.fault = Span::Fault::kTooLong};
  }
  return {.length = nanoseconds(total)};
}

namespace schema {

error JsonCodec<Timestamp>::FromJson(const Json& j, Timestamp& out, const DecodeContext&) {
  if (j.is_null()) return nullptr;
  if (!j.is_string()) return JsonTypeErr(j, TypeName());
  QVX_TRY_ASSIGN(out, Timestamp::Parse(j.get<std::string>()));
  return nullptr;
}

void JsonCodec<Timestamp>::ToJson(const Timestamp& v, Json& out) {
  out = v.Format();
}

}  // namespace schema
}  // namespace quorvex::support
