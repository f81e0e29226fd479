/*
 * Tests that RandSeq returns an empty string for zero or negative lengths, otherwise only ASCII
 * letters, spread widely and unlikely to repeat across quick calls.
 */
#include "support/random_letters.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quorvex::support {
namespace {

TEST(RandSeq, LettersOnlyAndDifferentOnQuickCalls) {
  EXPECT_EQ(RandSeq(0), "");
  EXPECT_EQ(RandSeq(-3), "");
  std::set<char> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string s = RandSeq(16);
    ASSERT_EQ(s.size(), 16u);
    for (char c : s) {
      ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << s;
      seen.insert(c);
    }
  }
  // 50 strings of 16 give 800 letters, so more than 40 of 52 letters should show up.
  EXPECT_GT(seen.size(), 40u) << "800 draws should reach nearly all 52 letters";
  // Back-to-back calls must not repeat the same letters.
  std::set<std::string> names;
  for (int i = 0; i < 100; ++i) names.insert(RandSeq(16));
  EXPECT_EQ(names.size(), 100u);
}

}  // namespace
}  // namespace quorvex::support
