// Reading YAML: how plain and quoted scalars resolve, and parse errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/yaml_reader.h"
#include "support/yaml_scalar.h"

namespace quorvex::support {
namespace {

// Null and the booleans match in several letter cases, yes stays a text, and integers take a sign,
// 0x, 0o and 0b prefixes and underscores.
TEST(YamlReaderTest, PlainScalarsResolve) {
  const std::pair<std::string, Value> cases[] = {
      {"", Value()},
      {"~", Value()},
      {"NULL", Value()},
      {"true", Value(true)},
      {"FALSE", Value(false)},
      {"yes", Value("yes")},
      {"42", Value(int64_t{42})},
      {"-42", Value(int64_t{-42})},
      {"+7", Value(int64_t{7})},
      {"0x1F", Value(int64_t{31})},
      {"0o17", Value(int64_t{15})},
      {"0b101", Value(int64_t{5})},
      {"1_000", Value(int64_t{1000})},
      {"9223372036854775807", Value(int64_t{9223372036854775807})},
      // Every whole number of 64 bits, signed or unsigned, keeps its digits;
      // beyond them a number reads as a float, and one beyond a double's
      // range stays the text it is.
      {"-9223372036854775808", Value(std::numeric_limits<int64_t>::min())},
      {"9223372036854775808", Value(uint64_t{9223372036854775808u})},
      {"12345678901234567890", Value(uint64_t{12345678901234567890u})},
      {"18446744073709551615", Value(std::numeric_limits<uint64_t>::max())},
      {"0xFFFFFFFFFFFFFFFF", Value(std::numeric_limits<uint64_t>::max())},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"1e400", Value("1e400")},
      {"0.1", Value(0.1)},
      {".5", Value(0.5)},
      {"1e3", Value(1000.0)},
      {"-1.5E-2", Value(-0.015)},
      {"1.2.3", Value("1.2.3")},
      {"0x", Value("0x")},
      {"12abc", Value("12abc")},
      {"-", Value("-")},
      {"${matrix.os}", Value("${matrix.os}")},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ResolvePlainScalar(text), want) << text;
  // Infinity and NaN are checked apart because NaN never equals itself, so it could not pass
  // EXPECT_EQ in the table.
  EXPECT_TRUE(std::isinf(ResolvePlainScalar("-.inf").AsFloat()));
  EXPECT_TRUE(std::isnan(ResolvePlainScalar(".nan").AsFloat()));
}

// Double or single quotes and the !!str tag keep texts that would otherwise resolve, a literal
// block keeps its final newline, and a key with nothing after it reads as null.
TEST(YamlReaderTest, QuotedAndTaggedScalarsStayTexts) {
  auto doc = ParseYaml("a: \"5\"\nb: 'true'\nc: !!str 0.1\nd: 5\ne: |\n  line\nf:\ng: \"null\"\n");
  ASSERT_TRUE(doc.ok()) << doc.err().Error();
  EXPECT_EQ(*doc->Find("a"), Value("5"));
  EXPECT_EQ(*doc->Find("b"), Value("true"));
  EXPECT_EQ(*doc->Find("c"), Value("0.1"));
  EXPECT_EQ(*doc->Find("d"), Value(int64_t{5}));
  EXPECT_EQ(*doc->Find("e"), Value("line\n"));
  EXPECT_EQ(*doc->Find("f"), Value());
  EXPECT_EQ(*doc->Find("g"), Value("null"));
}

TEST(YamlReaderTest, EmptyDocumentIsNullAndSyntaxErrorsNameTheLine) {
  auto empty = ParseYaml("");
  // An empty input is a null document, not an error.
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->IsNull());
  auto bad = ParseYaml("a: 1\nb: [1, 2\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().Error(), "yaml: line 3: flow sequence without a closing bracket");
}

}  // namespace
}  // namespace quorvex::support

namespace quorvex::support {
namespace {

// Within a merge list the earlier map wins, so retries is 2 from d over 5 from e, and the
// mapping's own shell beats both while tag fills in from e; a quoted "<<" is an ordinary key, and
// an alias used as a plain value gives the whole anchored map.
TEST(YamlReaderTest, AnchorsAndMergeKeys) {
  auto doc = ParseYaml(
      "defaults: &d\n  shell: bash\n  retries: 2\nextra: &e\n  retries: 5\n  tag: x\n"
      "job:\n  <<: [*d, *e]\n  shell: sh\nplain:\n  \"<<\": kept\nlist: *d\n");
  ASSERT_TRUE(doc.ok()) << doc.err().Error();
  const Value* job = doc->Find("job");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(*job, Value(Value::Map{{"shell", Value("sh")}, {"retries", Value(int64_t{2})}, {"tag", Value("x")}}));
  EXPECT_EQ(*doc->Find("plain")->Find("<<"), Value("kept"));
  EXPECT_EQ(*doc->Find("list")->Find("shell"), Value("bash"));
}

}  // namespace
}  // namespace quorvex::support
