#include "support/strings.h"

#include <gtest/gtest.h>

namespace quorvex::support {
namespace {

TEST(Strings, CaseAndBlanks) {
  EXPECT_EQ(ToLower("JQW_Target-Dir"), "jqw_target-dir");
  EXPECT_EQ(ToUpper("target-directory.x"), "TARGET-DIRECTORY.X");
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(Trim(" \t "), "");
  EXPECT_TRUE(EqualFold("JobID", "jobid"));
  EXPECT_FALSE(EqualFold("jobid", "jobids"));
  EXPECT_FALSE(EqualFold("a-b", "a_b"));
}

}  // namespace
}  // namespace quorvex::support
