/*
 * Checks that ByteCountSI prints a signed 64-bit byte count in powers of 1000, with plain bytes
 * below 1000 and two decimals above.
 */
#include "support/byte_count.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::support {
namespace {

TEST(ByteCountSI, Table) {
  // 999999 / 1000 = 999.999, which rounds to "1000.00 kB" and so stays in the lower unit.
  // INT64_MAX is about 9.22e18 and lands in EB.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.00 kB"},
      {1500, "1.50 kB"},
      {999999, "1000.00 kB"},
      {1000000, "1.00 MB"},
      {1234567890, "1.23 GB"},
      {int64_t{1000000000000000000}, "1.00 EB"},
      {INT64_MAX, "9.22 EB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(ByteCountSI(bytes), want) << bytes;
}

}  // namespace
}  // namespace quorvex::support
