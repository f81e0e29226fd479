/*
 * Renders a signed nanosecond count as short readable text. Below a microsecond it writes whole
 * nanoseconds, below a second a decimal µs or ms value, and from one second up hours and minutes
 * before seconds with up to nine fractional digits. The sign is set aside, the magnitude is
 * formatted, and "-" is put back in front.
 */
#include "support/duration.h"

#include <cstdint>

namespace quorvex::support {

namespace {

// `whole` followed by the fraction `frac` of `digits` digits, trailing zeros
// dropped (and the point with them when nothing is left).
std::string WithFraction(uint64_t whole, uint64_t frac, int digits) {
  std::string out = std::to_string(whole);
  if (frac == 0) return out;
  std::string f = std::to_string(frac);
  // Left-pads the fraction to its full width so that leading zeros survive: frac 5 with 3 digits
  // becomes "005", so 1005ns gives "1.005µs", while frac 500 becomes "5" after trimming.
  f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  const int64_t count = d.count();
  if (count == 0) return "0s";
  const bool negative = count < 0;
  // Negating in unsigned arithmetic keeps INT64_MIN representable: its magnitude 2^63 fits in
  // uint64_t, where -count would overflow.
  const uint64_t u = negative ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  std::string out;
  if (u < 1000) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000000) {
    out = WithFraction(u / 1000, u % 1000, 3) + "µs";
  } else if (u < 1000000000) {
    out = WithFraction(u / 1000000, u % 1000000, 6) + "ms";
  } else {
    const uint64_t seconds = u / 1000000000;
    const uint64_t hours = seconds / 3600;
    const uint64_t minutes = (seconds / 60) % 60;
    if (hours > 0) out += std::to_string(hours) + "h";
    // Worked example: 3723.5s is 3723500000000ns, so seconds=3723, hours=1, minutes=62%60=2, and
    // the fraction 500000000 of 9 digits trims to "5", giving "1h2m3.5s".
    if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
    out += WithFraction(seconds % 60, u % 1000000000, 9) + "s";
  }
  return negative ? "-" + out : out;
}

}  // namespace quorvex::support
