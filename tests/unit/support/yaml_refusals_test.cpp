// What the YAML reader refuses, each with the line of the user's file it
// stands on: characters YAML does not allow where they stand, merge keys
// whose value is no mapping, and lists or mappings as keys, which no record
// of ours can take. Each table also holds the near cases that read.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/yaml_reader.h"

namespace quorvex::support {
namespace {

using namespace std::string_view_literals;

struct Refusal {
  std::string_view text;
  int line;
  std::string_view why;
};

void ExpectRefused(const Refusal& c) {
  auto parsed = ParseYaml(c.text);
  ASSERT_FALSE(parsed.ok()) << c.text;
  EXPECT_EQ(parsed.err().Error(), "yaml: line " + std::to_string(c.line) + ": " + std::string(c.why)) << c.text;
}

constexpr std::string_view kQuotesOnly = "is allowed only inside quotes";

std::string OnlyInQuotes(std::string_view codePoint) {
  return "the character " + std::string(codePoint) + " " + std::string(kQuotesOnly);
}

TEST(YamlRefusals, ACharacterYamlForbidsWhereItStandsIsRefusedWithItsLine) {
  const std::string del = OnlyInQuotes("U+007F"), csi = OnlyInQuotes("U+009B"), pad = OnlyInQuotes("U+0080");
  const std::string us = OnlyInQuotes("U+009F"), fffe = OnlyInQuotes("U+FFFE"), ffff = OnlyInQuotes("U+FFFF");
  const Refusal cases[] = {
      // C0 controls but tab and the line breaks: nowhere, not even quoted.
      {"a: x\vy\n"sv, 1, "the text holds the control character U+000B"},
      {"a: 1\nb: \"x\x1by\"\n"sv, 2, "the text holds the control character U+001B"},
      {"a: 'x\fy'\n"sv, 1, "the text holds the control character U+000C"},
      {"# \x01\na: 1\n"sv, 1, "the text holds the control character U+0001"},
      // DEL, the C1 controls but U+0085, U+FFFE and U+FFFF: only quoted.
      {"a: x\x7fy\n"sv, 1, del},
      {"a: 1\nb: 2 # note \xc2\x9b\n"sv, 2, csi},
      {"# \xef\xbf\xbe\na: 1\n"sv, 1, fffe},
      {"a: |\n  one\n  t\xc2\x80wo\n"sv, 3, pad},
      {"a: >\n  x\xef\xbf\xbf\n"sv, 2, ffff},
      {"k\xc2\x9f: 1\n"sv, 1, us},
      {"- [a, b\x7f]\n"sv, 1, del},
      {"a: \"x\xc2\x9b\"\nb: y\x7f\n"sv, 2, del},
      {"a: 'multi\n  line'\nb:\n  - c\xc2\x9b\n"sv, 4, csi},
  };
  for (const auto& c : cases) ExpectRefused(c);
  // In an anchor or a tag the reader refuses one itself, with its line.
  for (const auto text : {"a: 1\nb: &x\xc2\x9b 1\n"sv, "a: 1\nb: !t\xc2\x9b x\n"sv}) {
    auto parsed = ParseYaml(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_TRUE(parsed.err().Error().starts_with("yaml: line 2: ")) << parsed.err().Error();
  }
}

TEST(YamlRefusals, QuotedScalarsHoldAnyCharacterFromSpaceUpAndPrintableOnesStandAnywhere) {
  const std::pair<std::string_view, Value> cases[] = {
      {"a: \"x\x7fy\"\n"sv, Value(Value::Map{{"a", Value("x\x7fy")}})},
      {"a: 'x\xc2\x9by'\n"sv, Value(Value::Map{{"a", Value("x\xc2\x9by")}})},
      {"\"k\xef\xbf\xbe\": 1\n"sv, Value(Value::Map{{"k\xef\xbf\xbe", Value(int64_t{1})}})},
      {"a: \"multi\n  line \xc2\x80 \xef\xbf\xbf\"\n"sv,
       Value(Value::Map{{"a", Value("multi line \xc2\x80 \xef\xbf\xbf")}})},
      {"- [\"a\x7f\", 'b\xc2\x9b']\n"sv, Value(Value::List{Value(Value::List{Value("a\x7f"), Value("b\xc2\x9b")})})},
      // The next line and the line and paragraph separators are printable.
      {"a: x\xc2\x85y\n"sv, Value(Value::Map{{"a", Value("x\xc2\x85y")}})},
      {"a: x\xe2\x80\xa8y # \xe2\x80\xa9\n"sv, Value(Value::Map{{"a", Value("x\xe2\x80\xa8y")}})},
      {"a: \"tab\there\"\r\nb: c\n"sv, Value(Value::Map{{"a", Value("tab\there")}, {"b", Value("c")}})},
  };
  for (const auto& [text, want] : cases) {
    auto parsed = ParseYaml(text);
    ASSERT_TRUE(parsed.ok()) << parsed.err().Error() << "\n" << text;
    EXPECT_EQ(*parsed, want) << text;
  }
}

TEST(YamlRefusals, AMergeKeyWhoseValueIsNoMappingIsRefusedWithItsLine) {
  constexpr std::string_view kWhy = "the value of a merge key (<<) must be a mapping or a list of mappings";
  const Refusal cases[] = {
      {"a: {x: 1}\nb:\n  <<: 3\n"sv, 3, kWhy}, {"b:\n  <<: text\n"sv, 2, kWhy},
      {"b:\n  <<:\n  c: 1\n"sv, 2, kWhy},      {"d: &d [1]\nb:\n  <<: *d\n"sv, 3, kWhy},
      {"b: {<<: [{x: 1}, [y]]}\n"sv, 1, kWhy}, {"- x: 1\n  <<: [{y: 2}, z]\n"sv, 2, kWhy},
  };
  for (const auto& c : cases) ExpectRefused(c);
  auto merged = ParseYaml("d: &d {x: 1}\ne: &e {y: 2}\nb:\n  <<: [*d, *e, {z: 3}]\nc:\n  <<: *d\n");
  ASSERT_TRUE(merged.ok()) << merged.err().Error();
  EXPECT_EQ(*merged->Find("b"),
            Value(Value::Map{{"x", Value(int64_t{1})}, {"y", Value(int64_t{2})}, {"z", Value(int64_t{3})}}));
  EXPECT_EQ(*merged->Find("c"), Value(Value::Map{{"x", Value(int64_t{1})}}));
}

TEST(YamlRefusals, AListOrMappingAsAKeyIsRefusedWithItsLine) {
  constexpr std::string_view kWhy = "a mapping key must be a single value, not a list or a mapping";
  const Refusal cases[] = {
      {"? - a\n: b\n"sv, 1, kWhy},
      {"x: 1\n? a: 1\n: b\n"sv, 2, kWhy},
      {"x: 1\n?\n  - a\n  - b\n: c\n"sv, 3, kWhy},
      {"[a, b]: c\n"sv, 1, kWhy},
      {"x:\n  {a: 1}: c\n"sv, 2, kWhy},
      {"- {[a]: b}\n"sv, 1, kWhy},
      {"l: &l [1]\nm:\n  *l : x\n"sv, 3, kWhy},
  };
  for (const auto& c : cases) ExpectRefused(c);
  // A single value stays a key, also written as an explicit key or an alias.
  auto keys = ParseYaml("? a\n: b\ns: &s k\nm: {*s : v}\n");
  ASSERT_TRUE(keys.ok()) << keys.err().Error();
  EXPECT_EQ(*keys,
            Value(Value::Map{{"a", Value("b")}, {"s", Value("k")}, {"m", Value(Value::Map{{"k", Value("v")}})}}));
}

std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// YAML takes a key without "? " only up to 1024 characters, from its first
// character to the ":" (quotes, properties and blanks before the ":"
// included), whatever bytes they take; an explicit key may be longer.
TEST(YamlRefusals, AnImplicitKeyOverTheLimitIsRefusedWithItsLineAndAnExplicitOneReads) {
  const std::string ascii1024 = Repeat("k", 1024), ascii1025 = Repeat("k", 1025);
  const std::string e1024 = Repeat("\xc3\xa9", 1024), e1025 = Repeat("\xc3\xa9", 1025);
  const std::string why =
      "a mapping key spans more than 1024 characters; a longer key must follow \"? \" (key length limit)";
  struct Case {
    std::string text;
    std::string key;  // the key that reads, or empty when refused
    int line = 0;     // the line of the refusal
  };
  const Case cases[] = {
      {ascii1024 + ": v\n", ascii1024},
      {"a: 1\n" + ascii1025 + ": v\n", "", 2},
      {e1024 + ": v\n", e1024},
      {"a:\n  " + e1025 + ": v\n", "", 2},
      {"\"" + Repeat("k", 1022) + "\": v\n", Repeat("k", 1022)},
      {"\"" + Repeat("k", 1023) + "\": v\n", "", 1},
      {Repeat("k", 1023) + " : v\n", Repeat("k", 1023)},
      {Repeat("k", 1024) + " : v\n", "", 1},
      {"&a " + Repeat("k", 1022) + ": v\n", "", 1},
      {"{" + ascii1025 + ": v}\n", "", 1},
      {"a: &" + ascii1024 + " 1\n*" + ascii1024 + " : v\n", "", 2},
      {"a: &" + Repeat("k", 1022) + " 1\n*" + Repeat("k", 1022) + " : v\n", "1"},
      {"- [" + e1025 + ": v]\n", "", 1},
      // A "?" in a comment before it makes no key explicit.
      {"a: 1 # why?\n" + ascii1025 + ": v\n", "", 2},
      {"? " + ascii1025 + "\n: v\n", ascii1025},
      {"a: 1\n? " + e1025 + "\n: v\n", e1025},
      {"? # the key:\n  " + e1025 + "\n: v\n", e1025},
      {"? &a !!str " + ascii1025 + "\n: v\n", ascii1025},
      {"a: &" + ascii1024 + " 1\n? *" + ascii1024 + "\n: v\n", "1"},
      {"{? " + ascii1025 + " : v}\n", ascii1025},
      {"a: 1\n? \"" + e1025 + "\"\n: v\n", e1025},
  };
  for (const auto& c : cases) {
    auto parsed = ParseYaml(c.text);
    if (c.key.empty()) {
      ASSERT_FALSE(parsed.ok()) << c.text.substr(0, 40);
      EXPECT_EQ(parsed.err().Error(), "yaml: line " + std::to_string(c.line) + ": " + why) << c.text.substr(0, 40);
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.err().Error() << "\n" << c.text.substr(0, 40);
    const Value* value = parsed->Find(c.key);
    ASSERT_NE(value, nullptr) << c.text.substr(0, 40);
    EXPECT_EQ(*value, Value("v")) << c.text.substr(0, 40);
  }
  // Explicit keys below the top: in a nested mapping, a list's item and a
  // pair in a flow list.
  const Value pair(Value::Map{{e1025, Value("v")}});
  const std::pair<std::string, Value> nested[] = {
      {"a:\n  ? " + e1025 + "\n  : v\n", Value(Value::Map{{"a", pair}})},
      {"- x\n- ? " + e1025 + "\n  : v\n", Value(Value::List{Value("x"), pair})},
      {"- [? " + e1025 + " : v]\n", Value(Value::List{Value(Value::List{pair})})},
  };
  for (const auto& [text, want] : nested) {
    auto parsed = ParseYaml(text);
    ASSERT_TRUE(parsed.ok()) << parsed.err().Error();
    EXPECT_EQ(*parsed, want);
  }
}

}  // namespace
}  // namespace quorvex::support
