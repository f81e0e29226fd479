// The dynamic value and the JSON helpers: exact integers, sorted keys,
// matching of member names without regard to case, default text forms.
#include <gtest/gtest.h>

#include "support/json_node.h"
#include "support/json_value.h"

namespace quorvex::support {
namespace {

// ToJson with no width writes compact text with sorted keys, turning z, a, m into a, m, z. Large
// integers must read back exactly through AsInt, while 1.5 stays a float.
TEST(JsonValueTest, IntegersStayExactAndKeysComeOutSorted) {
  auto value = ParseJson(R"({"z": 9007199254740993, "a": -9223372036854775808, "m": [1.5, null, "x"]})");
  ASSERT_TRUE(value.ok()) << value.err().Error();
  EXPECT_EQ(value->Find("z")->AsInt(), 9007199254740993);
  EXPECT_TRUE(value->Find("m")->AsList()[0].IsFloat());
  EXPECT_EQ(ToJson(*value), R"({"a":-9223372036854775808,"m":[1.5,null,"x"],"z":9007199254740993})");
  // A width of 4 switches ToJson to indented output.
  EXPECT_EQ(ToJson(AnyValue(AnyValue::Map{{"k", AnyValue(1)}}), 4), "{\n    \"k\": 1\n}");
}

// A parse failure comes back as an error value that can be inspected, and its text contains
// "invalid JSON".
TEST(JsonValueTest, SyntaxErrorsAreValues) {
  auto bad = ParseJson("{\"a\": ");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.err().Error().find("invalid JSON"), std::string::npos);
}

// Of the members whose names match while ignoring case, FindMemberFold returns the last one, so
// "USER" wins with "b". It returns nullptr when nothing matches or when the value is not an
// object.
TEST(JsonValueTest, FindMemberFoldTakesTheLastMatchInAnyCase) {
  auto obj = nlohmann::ordered_json::parse(R"({"User": "a", "other": 1, "USER": "b"})");
  const nlohmann::ordered_json* found = FindMemberFold(obj, "user");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, "b");
  EXPECT_EQ(FindMemberFold(obj, "nobody"), nullptr);
  EXPECT_EQ(FindMemberFold(nlohmann::ordered_json::array(), "user"), nullptr);
  // EqualFold ignores case but needs equal lengths, so "user" does not match "users".
  EXPECT_TRUE(EqualFold("digestSASURL", "DigestSasUrl"));
  EXPECT_FALSE(EqualFold("user", "users"));
}

TEST(JsonValueTest, DefaultTextForms) {
  // String forms: null is "<nil>", 100.0 prints as "100" and 0.00001 as "1e-05". Lists are joined
  // with spaces, and maps print with sorted keys as map[k:v ...].
  const std::pair<AnyValue, std::string> cases[] = {
      {AnyValue(), "<nil>"},
      {AnyValue(true), "true"},
      {AnyValue(int64_t{-5}), "-5"},
      {AnyValue(2.5), "2.5"},
      {AnyValue(100.0), "100"},
      {AnyValue(1e21), "1e+21"},
      {AnyValue(0.00001), "1e-05"},
      {AnyValue("text"), "text"},
      {AnyValue(AnyValue::List{AnyValue("a"), AnyValue(1)}), "[a 1]"},
      {AnyValue(AnyValue::Map{{"b", AnyValue(2)}, {"a", AnyValue("x")}}), "map[a:x b:2]"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(value.String(), want);
}

TEST(JsonValueTest, KindsAndMutation) {
  // A default AnyValue is null, and AsString on it yields an empty string. MutableMap turns the
  // value into a map in place.
  AnyValue v;
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.AsString(), "");
  v.MutableMap()["k"] = AnyValue("x");
  EXPECT_TRUE(v.IsMap());
  EXPECT_EQ(v.Find("k")->AsString(), "x");
  EXPECT_EQ(v.Find("missing"), nullptr);
  // Equality compares kinds, so int64_t 1 equals int 1 while 1 and 1.0 differ.
  EXPECT_EQ(AnyValue(int64_t{1}), AnyValue(1));
  EXPECT_FALSE(AnyValue(1) == AnyValue(1.0));
}

}  // namespace
}  // namespace quorvex::support
