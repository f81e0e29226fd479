// The dynamic value: default text forms, kinds and mutation.
#include <gtest/gtest.h>

#include "support/value.h"

namespace quorvex::support {
namespace {

TEST(ValueTest, DefaultTextForms) {
  const std::pair<Value, std::string> cases[] = {
      {Value(), "<nil>"},
      {Value(true), "true"},
      {Value(int64_t{-5}), "-5"},
      {Value(2.5), "2.5"},
      {Value(100.0), "100"},
      {Value(1e21), "1e+21"},
      {Value(0.00001), "1e-05"},
      {Value("text"), "text"},
      {Value(Value::List{Value("a"), Value(1)}), "[a 1]"},
      {Value(Value::Map{{"b", Value(2)}, {"a", Value("x")}}), "map[a:x b:2]"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(value.String(), want);
}

TEST(ValueTest, KindsAndMutation) {
  Value v;
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.AsString(), "");
  // MutableMap turns the null value into a map before the key is set.
  v.MutableMap()["k"] = Value("x");
  EXPECT_TRUE(v.IsMap());
  EXPECT_EQ(v.Find("k")->AsString(), "x");
  EXPECT_EQ(v.Find("missing"), nullptr);
  // Equality includes the kind: an int64 1 equals an int 1, but not 1.0.
  EXPECT_EQ(Value(int64_t{1}), Value(1));
  EXPECT_FALSE(Value(1) == Value(1.0));
}

}  // namespace
}  // namespace quorvex::support
