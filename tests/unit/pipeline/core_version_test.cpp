/*
 * Checks how a Version record is read from service JSON and written back. Reading trims
 * whitespace, including Unicode spaces, from min and max but keeps name untouched, matches keys
 * regardless of case, and reads null as empty. Any refused input, even one with only one field of
 * the wrong type, leaves all three fields as they were. Writing omits an empty name, and String
 * prints each field with its name.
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
  // The third case shows case-insensitive keys and trimming of non-breaking and ideographic
  // spaces; the unknown key "other" is ignored.
  const Case cases[] = {
      {R"({"min": " 1.0.0 ", "max": "2.0.0\n"})", {"", "1.0.0", "2.0.0"}},
      {R"({"name": "  cli ", "other": 5})", {"  cli ", "", ""}},
      {R"({"NAME": "cli", "Min": "\t1.2\u00a0", "MAX": "\u3000v2.0.0\r\n"})", {"cli", "1.2", "v2.0.0"}},
      {R"({"name": null, "min": null, "max": "3"})", {"", "", "3"}},
  };
  for (const auto& c : cases) {
    Version v;
    ASSERT_FALSE(support::FromServiceJson(c.json, v)) << c.json;
    EXPECT_EQ(v.Name, c.want.Name) << c.json;
    EXPECT_EQ(v.Min, c.want.Min) << c.json;
    EXPECT_EQ(v.Max, c.want.Max) << c.json;
  }
}

TEST(VersionRecord, RefusedInputLeavesTheRecordUnchanged) {
  // The last input has a valid name and min but a numeric max, and still changes nothing: decoding
  // is all or nothing.
  for (const char* json : {"[1, 2]", "42", "\"1.0.0\"", "{\"min\": 1}", "{\"max\": [\"1\"]}", "{", "not json",
                           "{\"name\": \"new\", \"min\": \"0.1\", \"max\": 2}"}) {
    Version v{"cli", "1.0.0", "2.0.0"};
    EXPECT_TRUE(support::FromServiceJson(json, v)) << json;
    EXPECT_EQ(v.Name, "cli");
    EXPECT_EQ(v.Min, "1.0.0");
    EXPECT_EQ(v.Max, "2.0.0");
  }
}

TEST(VersionRecord, WritesNameOnlyWhenSetAndPrintsFieldNames) {
  EXPECT_EQ(support::ToJson(Version{"", "1.0.0", "2.0.0"}), R"({"min":"1.0.0","max":"2.0.0"})");
  EXPECT_EQ(support::ToJson(Version{"cli", "1", "2"}), R"({"name":"cli","min":"1","max":"2"})");
  EXPECT_EQ((Version{"", "1.0.0", "2.0.0"}).String(), "{Name: Min:1.0.0 Max:2.0.0}");
}

}  // namespace
}  // namespace quorvex::core
