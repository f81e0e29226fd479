/*
 * Tests the filter expression language. FilterExpr::Parse turns a query into a filter or a
 * positioned error, and Matches evaluates it against a JsonData entry from ParseJsonData. Filter
 * applies it to each element of an array or member of an object, and QuoteFilterText writes a text
 * literal that Parse reads back. Every query in the evaluation table runs against the one kEntry
 * document, whose fields cover texts, numbers, null, lists, nested objects and escapes. Other
 * tests push nesting depth and chain length to show deep nesting is refused and long chains still
 * work.
 */
#include "support/filter_expr.h"

#include <gtest/gtest.h>

namespace quorvex::support {
namespace {

// A bad document records a test failure but still yields an empty JsonData, so the caller has a
// value to go on with.
JsonData Parsed(std::string_view text) {
  auto data = ParseJsonData(text);
  EXPECT_TRUE(data.ok()) << text;
  return data.ok() ? std::move(*data) : JsonData{};
}

// The entry every case below is evaluated on.
constexpr std::string_view kEntry = R"({
  "browser": "chrome", "version": 120, "ratio": 0.5, "big": 123456789012345678901,
  "empty": "", "none": null, "list": [], "tags": ["smoke", "fast", 3], "flag": true,
  "os": {"name": "linux", "arch": {"bits": 64}}, "quote": "say \"hi\"\\now", "line": "a\nb",
  "region": "eu-west-1", "uni": "h\u00e9llo"
})";

// One query and whether kEntry should match it.
struct EvalCase {
  const char* query;
  bool want;
};

// Numbers compare by value across forms, so 120, 120.0 and 1.2e2 are equal. big, past 64 bits,
// must still tell ...901 from ...902, which a double cannot, since both round to the same double.
TEST(FilterExprEval, EveryOperatorItsNegationAndMissingKeys) {
  const JsonData entry = Parsed(kEntry);
  // contains reads a text as substrings and a list as elements, and is false on a number. is empty
  // holds for an empty text, null and an empty list. Selecting below a scalar, as browser.name,
  // counts as missing. A missing key fails ==, in, contains, matches and is not empty, and passes
  // their negations and is empty. not binds to the single comparison after it, so "not browser ==
  // \"x\" and version == 1" is false.
  const EvalCase cases[] = {
      // == and != over texts and numbers; a number never equals a text.
      {R"(browser == "chrome")", true},
      {R"(browser == "firefox")", false},
      {R"(browser != "firefox")", true},
      {R"(browser != "chrome")", false},
      {"version == 120", true},
      {"version == 120.0", true},
      {"version == 1.2e2", true},
      {R"(version == "120")", false},
      {"version != 121", true},
      {"ratio == 0.5", true},
      {"ratio == 5e-1", true},
      {"big == 123456789012345678901", true},
      {"big == 123456789012345678902", false},
      {"version == -120", false},
      // in / not in
      {R"(browser in ["firefox", "chrome"])", true},
      {R"(browser in ["firefox", "safari"])", false},
      {R"(browser not in ["firefox", "safari"])", true},
      {R"(browser not in ["chrome"])", false},
      {"version in [1, 120]", true},
      {"browser in []", false},
      // contains: a part of a text, or an element of a list
      {R"(browser contains "hro")", true},
      {R"(browser contains "x")", false},
      {R"(browser not contains "x")", true},
      {R"(tags contains "fast")", true},
      {"tags contains 3", true},
      {R"(tags contains "slow")", false},
      {R"(tags not contains "slow")", true},
      {"version contains 1", false},
      // is empty / is not empty
      {"empty is empty", true},
      {"none is empty", true},
      {"list is empty", true},
      {"tags is empty", false},
      {"version is empty", false},
      {"flag is not empty", true},
      {"empty is not empty", false},
      // matches and not matches: RE2 anywhere in the text
      {R"(region matches "^eu-")", true},
      {R"(region matches "west")", true},
      {R"(region matches "^us-")", false},
      {R"(region not matches "^us-")", true},
      {R"(version matches "1")", false},
      // nested selectors
      {R"(os.name == "linux")", true},
      {"os.arch.bits == 64", true},
      {R"(os.arch.bits.more == 64)", false},
      {R"(browser.name == "chrome")", false},
      // a missing key fails the positive forms and passes their negations
      {R"(absent == "x")", false},
      {R"(absent != "x")", true},
      {R"(absent in ["x"])", false},
      {R"(absent not in ["x"])", true},
      {R"(absent contains "x")", false},
      {R"(absent not contains "x")", true},
      {"absent is not empty", false},
      {"absent is empty", true},
      {R"(absent matches ".*")", false},
      {R"(absent not matches ".*")", true},
      {R"(os.absent == "x")", false},
      {R"(os.absent != "x")", true},
      // escapes inside texts
      {R"(quote == "say \"hi\"\\now")", true},
      {R"(line == "a\nb")", true},
      {R"(uni == "h\u00e9llo")", true},
      {R"(uni == "héllo")", true},
      {R"(browser == "\u0063hrome")", true},
      // and, or, not, parentheses; and binds tighter than or
      {R"(browser == "chrome" and version == 120)", true},
      {R"(browser == "chrome" and version == 1)", false},
      {R"(browser == "x" or version == 120)", true},
      {R"(browser == "x" or version == 1)", false},
      {R"(browser == "chrome" or browser == "x" and version == 1)", true},
      {R"((browser == "chrome" or browser == "x") and version == 1)", false},
      {R"(version == 1 and browser == "x" or browser == "chrome")", true},
      {R"(not browser == "chrome")", false},
      {R"(not not browser == "chrome")", true},
      {R"(not (browser == "x" or version == 1))", true},
      {R"(not browser == "x" and version == 1)", false},
  };
  for (const auto& c : cases) {
    auto filter = FilterExpr::Parse(c.query);
    ASSERT_TRUE(filter.ok()) << c.query << ": " << filter.err().Error();
    EXPECT_EQ(filter->Matches(entry), c.want) << c.query;
  }
}

struct ErrorCase {
  const char* query;
  const char* error;
};

TEST(FilterExprParse, MalformedExpressionsNameThePosition) {
  // Positions are 1-based byte offsets of the token at fault, or one past the end when the text
  // runs out, as 8 for "browser". An open text is reported at its opening quote, a bad escape at
  // its backslash, and a bad number at its first character. After "not" only in, contains and
  // matches may follow.
  const ErrorCase cases[] = {
      {"", "invalid filter expression at position 1: unexpected end of expression, expected a key"},
      {"()", "invalid filter expression at position 2: unexpected \")\", expected a key"},
      {"browser",
       "invalid filter expression at position 8: unexpected end of expression, expected \"==\", "
       "\"!=\", \"in\", \"not in\", \"contains\", \"is\" or \"matches\""},
      {"browser == ",
       "invalid filter expression at position 12: unexpected end of expression, expected a text or "
       "a number"},
      {"browser == chrome",
       "invalid filter expression at position 12: unexpected \"chrome\", expected a text or a "
       "number"},
      {"browser = \"x\"", "invalid filter expression at position 9: unexpected character \"=\""},
      {"browser == \"x", "invalid filter expression at position 12: text not closed"},
      {R"(browser == "\q")", "invalid filter expression at position 13: unknown escape \"\\\\q\""},
      {R"(a == "x" b == "y")",
       "invalid filter expression at position 10: unexpected \"b\", expected \"and\", "
       "\"or\" or the end"},
      {R"((a == "x")", "invalid filter expression at position 10: unexpected end of expression, expected \")\""},
      {"a in [1, ]", "invalid filter expression at position 10: unexpected \"]\", expected a text or a number"},
      {"a in 1", "invalid filter expression at position 6: unexpected number 1, expected \"[\""},
      {"a is full", "invalid filter expression at position 6: unexpected \"full\", expected \"empty\""},
      {"a not == 1",
       "invalid filter expression at position 7: unexpected \"==\", expected \"in\", \"contains\" or "
       "\"matches\""},
      {"a == 1.", "invalid filter expression at position 6: malformed number"},
      {"a == -x", "invalid filter expression at position 6: malformed number"},
      {"a == 12abc", "invalid filter expression at position 6: malformed number"},
      {R"(a matches "(")", "invalid filter expression at position 11: invalid regular expression \"(\": missing ): ("},
      {"a matches 1", "invalid filter expression at position 11: unexpected number 1, expected a text"},
      {"and == 1", "invalid filter expression at position 1: unexpected \"and\", expected a key"},
      {"a..b == 1", "invalid filter expression at position 1: malformed key \"a..b\""},
  };
  for (const auto& c : cases) {
    auto filter = FilterExpr::Parse(c.query);
    ASSERT_FALSE(filter.ok()) << c.query;
    EXPECT_EQ(filter.err().Error(), c.error) << c.query;
  }
}

TEST(FilterExprParse, RefusesNestingBeyondTheCapWithoutExhaustingTheStack) {
  // The test passes only if Parse stops at a depth cap and reports "nested too deeply" instead of
  // going through all 100000 levels.
  std::string deep(100000, '(');
  auto filter = FilterExpr::Parse(deep);
  ASSERT_FALSE(filter.ok());
  EXPECT_NE(filter.err().Error().find("nested too deeply"), std::string::npos);

  std::string nots;
  // 50000 "not" prefixes must be refused as well; only the failure is checked, not its text.
  for (int i = 0; i < 50000; ++i) nots += "not ";
  EXPECT_FALSE(FilterExpr::Parse(nots + "a == 1").ok());
}

TEST(FilterExprParse, ALongChainOfTermsEvaluatesWithoutDeepRecursion) {
  std::string query = "a == 0";
  // 20000 terms from a == 0 to a == 19999. 19999 matches only the last term and 20000 matches
  // none, so every term is evaluated.
  for (int i = 1; i < 20000; ++i) query += " or a == " + std::to_string(i);
  auto filter = FilterExpr::Parse(query);
  ASSERT_TRUE(filter.ok()) << filter.err().Error();
  EXPECT_TRUE(filter->Matches(Parsed(R"({"a": 19999})")));
  EXPECT_FALSE(filter->Matches(Parsed(R"({"a": 20000})")));
}

TEST(FilterExprFilter, KeepsMatchingItemsInOrderAndRefusesScalars) {
  auto filter = FilterExpr::Parse(R"(region == "eu")");
  ASSERT_TRUE(filter.ok());
  // Array elements that are not objects, like 7, and objects without region are dropped, and kept
  // elements stay in order. With indent 0 the encoder puts each member on its own line with the
  // keys sorted.
  auto kept =
      filter->Filter(Parsed(R"([{"region":"eu","n":1},{"region":"us","n":2},7,{"region":"eu","n":3},{"n":4}])"));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(EncodeJsonDataIndented(*kept, 0),
            "[\n{\n\"n\": 1,\n\"region\": \"eu\"\n},\n{\n\"n\": 3,\n\"region\": "
            "\"eu\"\n}\n]");

  // An object's members are filtered by their values and kept under their own keys.
  auto members = filter->Filter(Parsed(R"({"a":{"region":"eu"},"b":{"region":"us"}})"));
  ASSERT_TRUE(members.ok());
  ASSERT_EQ(members->members.size(), 1u);
  EXPECT_EQ(members->members.begin()->first, "a");

  // Every scalar kind is refused with the same fixed message.
  for (const char* scalar : {"1", "\"text\"", "null", "true"}) {
    auto refused = filter->Filter(Parsed(scalar));
    ASSERT_FALSE(refused.ok()) << scalar;
    EXPECT_EQ(refused.err().Error(), "Only slices, arrays and maps are filterable");
  }
}

TEST(FilterExprQuote, QuotedTextsReadBackAsTheSameValue) {
  const std::string texts[] = {"plain",  "a \"quoted\" word", "back\\slash", "tab\tand\nline", "bell\x07", "héllo",
                               "del\x7f"};
  // Each text is quoted, parsed into a query and matched against an entry holding the raw text, so
  // the quoting and the parser's escapes must round-trip, controls, DEL and non-ASCII included.
  for (const auto& text : texts) {
    auto filter = FilterExpr::Parse("v == " + QuoteFilterText(text));
    ASSERT_TRUE(filter.ok()) << text << ": " << filter.err().Error();
    JsonData entry = JsonData::Object();
    entry.members["v"] = JsonData::String(text);
    EXPECT_TRUE(filter->Matches(entry)) << text;
  }
  EXPECT_EQ(QuoteFilterText("a\"b\\c\n\x01"), R"("a\"b\\c\n\u0001")");
}

}  // namespace
}  // namespace quorvex::support
