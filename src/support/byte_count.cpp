/*
 * Formats a byte count in SI units with two decimals.
 */
#include "support/byte_count.h"

#include "support/format.h"

namespace quorvex::support {

std::string ByteCountSI(int64_t bytes) {
  constexpr int64_t unit = 1000;
  if (bytes < unit) return Sprintf("%d B", bytes);
  int64_t div = unit;
  int exp = 0;
  // For 1500000, n goes 1500 then 1, so div is 1000000 and exp 1, giving "1.50 MB".
  for (int64_t n = bytes / unit; n >= unit; n /= unit) {
    div *= unit;
    ++exp;
  }
  return Sprintf("%.2f %cB", static_cast<double>(bytes) / static_cast<double>(div), "kMGTPE"[exp]);
}

}  // namespace quorvex::support
