/*
 * Tests parsing text into a JSON data value and writing it back in indented form, compact form and
 * plain number text. Each case parses with ParseJsonData, checks the result is ok, then compares
 * the exact output of one encoder. Indented output sorts keys, escapes HTML characters and keeps
 * integers exact. Compact output keeps number literals as they were written. Parsing refuses
 * broken text, numbers out of range, nesting beyond 512 levels and ill-formed UTF-8, and for
 * ill-formed UTF-8 it names the line.
 */
#include "support/json_data.h"

#include <gtest/gtest.h>

namespace quorvex::support {
namespace {

// Pairs an input text with the exact text one encoder must produce from its parsed value.
struct RoundTrip {
  const char* in;
  const char* out;
};

TEST(JsonDataEncode, IndentsSortsKeysEscapesAndKeepsIntegersExact) {
  // Indented output uses four spaces per level when no width is given. Keys sort by byte, so "A"
  // comes before "a" and "é" after "z". A repeated key keeps its last value, so "a" ends up as 2.
  // Floats shrink to their shortest form: 2.50 becomes 2.5, and 1e20 is written out in full while
  // 1e21 becomes 1e+21.
  const RoundTrip cases[] = {
      {"[]", "[]"},
      {"{}", "{}"},
      {R"([{"b":1,"a":[1,{}],"c":{"z":[],"y":null}}])",
       "[\n    {\n        \"a\": [\n            1,\n            {}\n        ],\n        \"b\": 1,\n        \"c\": {\n"
       "            \"y\": null,\n            \"z\": []\n        }\n    }\n]"},
      // keys in byte order: upper case before lower case, "é" after "z"
      {R"({"z":1,"é":2,"A":3,"a":4})", "{\n    \"A\": 3,\n    \"a\": 4,\n    \"z\": 1,\n    \"é\": 2\n}"},
      {R"(["<a href='x'>&</a>"])", "[\n    \"\\u003ca href='x'\\u003e\\u0026\\u003c/a\\u003e\"\n]"},
      {R"(["tab\t nl\n cr\r q\" bs\\ ctl\u0001 sep\u2028"])",
       "[\n    \"tab\\t nl\\n cr\\r q\\\" bs\\\\ ctl\\u0001 sep\\u2028\"\n]"},
      // numbers: integers as written, whatever their length; others in the
      // shortest form that reads back the same
      {"[2.0, 2.50, 1e2, 1E+2, -0.0, 0.1, 1e21, 1e20, 1e-7, 0.000001, 12345678901234567890123]",
       "[\n    2,\n    2.5,\n    100,\n    100,\n    -0,\n    0.1,\n    1e+21,\n    100000000000000000000,\n"
       "    1e-7,\n    0.000001,\n    12345678901234567890123\n]"},
      {"[-9223372036854775808, 18446744073709551615, 99999999999999999999]",
       "[\n    -9223372036854775808,\n    18446744073709551615,\n    99999999999999999999\n]"},
      {R"({"a":1,"a":2})", "{\n    \"a\": 2\n}"},
      {"[true,false,null]", "[\n    true,\n    false,\n    null\n]"},
      {R"(["bs\b ff\f"])", "[\n    \"bs\\b ff\\f\"\n]"},
  };
  for (const auto& c : cases) {
    auto data = ParseJsonData(c.in);
    // ASSERT stops the whole test at the first case that fails to parse, and reports that input
    // with its error text.
    ASSERT_TRUE(data.ok()) << c.in << ": " << data.err().Error();
    EXPECT_EQ(EncodeJsonDataIndented(*data), c.out) << c.in;
  }
}

TEST(JsonDataEncode, CompactKeepsNumbersAsWrittenAndWritesControlsInHex) {
  const RoundTrip cases[] = {
      {"[]", "[]"},
      {R"({"b":[1, {}], "a":null})", R"({"a":null,"b":[1,{}]})"},
      {"[2.50, 1E+2, -0.0, 12345678901234567890123]", "[2.50,1E+2,-0.0,12345678901234567890123]"},
      {R"(["<&> bs\b ff\f tab\t ctl\u0001 sep\u2029"])",
       R"(["\u003c\u0026\u003e bs\u0008 ff\u000c tab\t ctl\u0001 sep\u2029"])"},
  };
  for (const auto& c : cases) {
    auto data = ParseJsonData(c.in);
    ASSERT_TRUE(data.ok()) << c.in << ": " << data.err().Error();
    EXPECT_EQ(EncodeJsonDataCompact(*data), c.out) << c.in;
  }
}

TEST(JsonDataParse, RefusesBrokenDocumentsHugeNumbersAndDeepNesting) {
  // The refused inputs are an empty text, an unclosed list, trailing content, an object member
  // with no value, numbers beyond double range and a raw invalid byte inside a string.
  for (const char* bad : {"", "[1,", "[1] x", "{\"a\"}", "[1e400]", "[-1e999]", "[\"\xff\"]"}) {
    EXPECT_FALSE(ParseJsonData(bad).ok()) << bad;
  }
  // At 600 levels the error is ErrJsonTooDeep with fixed text, while exactly 512 levels still
  // parse, so the limit is inclusive.
  std::string deep(600, '[');
  auto refused = ParseJsonData(deep + std::string(600, ']'));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.err().Error(), "invalid JSON: nested deeper than 512 levels");
  EXPECT_TRUE(Is(refused.err(), ErrJsonTooDeep));
  std::string fits(512, '[');
  EXPECT_TRUE(ParseJsonData(fits + std::string(512, ']')).ok());
}

// A data file is the user's own: text that is not well-formed is refused
// with its line, never repaired.
TEST(JsonDataParse, IllFormedTextIsRefusedWithItsLine) {
  for (const std::string bad : {"caf\xe9", "\xed\xa0\x80", "\xe2\x82", "\xff", "a\\ud83d", "\\udc00"}) {
    auto refused = ParseJsonData("[{\"browser\": \"chrome\"},\n {\"browser\": \"" + bad + "\"}]");
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_NE(refused.err().Error().find("parse error at line 2"), std::string::npos) << refused.err().Error();
  }
}

TEST(JsonDataNumbers, PlainTextGroupsEqualNumbersTogether) {
  // Equal numbers give the same text: 1, 1.0 and 1e0 all give "1". Unlike the indented writer's
  // 1e+21, 1e21 is expanded in full. Negative zero keeps its sign, but 0.0 gives "0".
  const std::pair<const char*, const char*> cases[] = {
      {"1", "1"},
      {"1.0", "1"},
      {"1e0", "1"},
      {"0.5", "0.5"},
      {"-2.50", "-2.5"},
      {"1e21", "1000000000000000000000"},
      {"123456789012345678901", "123456789012345678901"},
      {"-0", "-0"},
      {"-0.0e0", "-0"},
      {"0.0", "0"},
  };
  for (const auto& [literal, want] : cases) {
    auto data = ParseJsonData(literal);
    ASSERT_TRUE(data.ok()) << literal;
    EXPECT_EQ(PlainNumberText(*data), want) << literal;
  }
}

TEST(JsonDataNumbers, NegativeZeroKeepsItsSignThroughAWriteAndARead) {
  auto data = ParseJsonData("[-0.0e0, -0, 0, -10, {\"a\":-0}]");
  ASSERT_TRUE(data.ok());
  // The second argument sets the indent width to 2. Re-parsing the output and encoding it again
  // must give the same text, so -0 survives both directions.
  const std::string once = EncodeJsonDataIndented(*data, 2);
  EXPECT_EQ(once, "[\n  -0,\n  -0,\n  0,\n  -10,\n  {\n    \"a\": -0\n  }\n]");
  auto again = ParseJsonData(once);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(EncodeJsonDataIndented(*again, 2), once);
}

}  // namespace
}  // namespace quorvex::support
