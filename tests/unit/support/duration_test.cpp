/*
 * Checks FormatDuration: spans under a second use ns, µs or ms with a decimal fraction, and longer
 * spans list h, m and s from the largest unit down, keeping zero parts.
 */
#include "support/duration.h"

#include <gtest/gtest.h>

namespace quorvex::support {
namespace {

using namespace std::chrono_literals;

TEST(FormatDuration, LargestUnitFirstWithTheSecondsFraction) {
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0ns, "0s"},         {999ns, "999ns"},        {1500ns, "1.5µs"},
      {850ms, "850ms"},    {1ms + 250us, "1.25ms"}, {1s, "1s"},
      {62500ms, "1m2.5s"}, {2h, "2h0m0s"},          {3723s + 1ns, "1h2m3.000000001s"},
      {-1500ms, "-1.5s"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(FormatDuration(d), text) << d.count();
}

}  // namespace
}  // namespace quorvex::support
