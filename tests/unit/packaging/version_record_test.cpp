/*
 * Checks that Version's JSON decoding trims surrounding whitespace from Min and Max but keeps Name
 * byte for byte, that refused input leaves a record as it was, and that encoding leaves out an
 * empty Name.
 */
#include "pipeline/core/version.h"

#include <gtest/gtest.h>

namespace quorvex::core {
namespace {

TEST(VersionRecord, TrimsMinAndMaxButKeepsName) {
  struct Case {
    const char* json;
    Version want;
  };
  // Keys match in any letter case, null reads as empty, an unknown key such as "other" is ignored,
  // and the third case shows that non-ASCII spaces are trimmed as well.
  const Case cases[] = {
      {R"({"min": " 1.0.0 ", "max": "2.0.0\n"})", {"", "1.0.0", "2.0.0"}},
      {R"({"name": "  cli ", "other": 5})", {"  cli ", "", ""}},
      {R"({"NAME": "cli", "Min": "\t1.2\u00a0", "MAX": "\u3000v2.0.0\r\n"})", {"cli", "1.2", "v2.0.0"}},
      {R"({"name": null, "min": null, "max": "3"})", {"", "", "3"}},
  };
  for (const auto& c : cases) {
    // Each field starts as "old", so an expected empty value shows that a field missing from the
    // JSON is reset rather than kept.
    Version v{"old", "old", "old"};
    ASSERT_FALSE(v.UnmarshalJSON(c.json)) << c.json;
    EXPECT_EQ(v.Name, c.want.Name) << c.json;
    EXPECT_EQ(v.Min, c.want.Min) << c.json;
    EXPECT_EQ(v.Max, c.want.Max) << c.json;
  }
}

TEST(VersionRecord, RefusedInputLeavesTheRecordUnchanged) {
  // A true return means refusal, so non-objects, non-string values and broken JSON must all leave
  // every field untouched.
  for (const char* json : {"[1, 2]", "42", "\"1.0.0\"", "{\"min\": 1}", "{\"max\": [\"1\"]}", "{", "not json"}) {
    Version v{"cli", "1.0.0", "2.0.0"};
    EXPECT_TRUE(v.UnmarshalJSON(json)) << json;
    EXPECT_EQ(v.Name, "cli");
    EXPECT_EQ(v.Min, "1.0.0");
    EXPECT_EQ(v.Max, "2.0.0");
  }
}

TEST(VersionRecord, WritesNameOnlyWhenSetAndPrintsFieldNames) {
  EXPECT_EQ((Version{"", "1.0.0", "2.0.0"}).MarshalJSON(), R"({"min":"1.0.0","max":"2.0.0"})");
  EXPECT_EQ((Version{"cli", "1", "2"}).MarshalJSON(), R"({"name":"cli","min":"1","max":"2"})");
  EXPECT_EQ((Version{"", "1.0.0", "2.0.0"}).String(), "{Name: Min:1.0.0 Max:2.0.0}");
}

}  // namespace
}  // namespace quorvex::core
