// Text that is not well-formed inside the strings of the service's answers:
// each lone surrogate escape and each maximal ill-formed UTF-8 subpart reads
// as one U+FFFD and the document is read; a reader of the user's own files
// refuses it with its line, as before; nothing outside the strings changes.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/json_codec.h"
#include "support/json_nesting.h"
#include "support/json_node.h"

namespace quorvex::support {
namespace {

using Json = nlohmann::ordered_json;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD
const std::string kSmile = "\xF0\x9F\x98\x80";

struct Repair {
  std::string inside;  // a JSON string's text between its quotes, as sent
  std::string read;    // the text read
};

// Escapes and bytes both: one U+FFFD for each lone surrogate and each
// maximal subpart, well-formed text around them kept.
const Repair kRepairs[] = {
    // Lone surrogate escapes.
    {R"(ab\ud83d)", "ab" + R},                        // a high half at the end of the string
    {R"(\ud83dz)", R + "z"},                          // a high half before a plain character
    {R"(\ude00x)", R + "x"},                          // a low half alone
    {R"(\ude00\ud83d)", R + R},                       // the halves the wrong way round
    {R"(\ud83d\ud83d\ude00)", R + kSmile},            // a high half, then a pair
    {R"(\ud83d\u0041\ud83d\n)", R + "A" + R + "\n"},  // a high half before other escapes
    {R"(\\ud83d \"\udbff)", "\\ud83d \"" + R},        // an escaped backslash starts no escape
    // Pairs and other escapes kept.
    {R"(\ud83d\ude00 \uD83D\uDE00 \u00e9\u20ac)", kSmile + " " + kSmile + " \xC3\xA9\xE2\x82\xAC"},
    // Overlong forms: each byte one.
    {"\xC0\xAF \xC1\xBF", R + R + " " + R + R},
    {"\xE0\x80\xAF \xF0\x80\x80\xAF", R + R + R + " " + R + R + R + R},
    // Surrogates encoded in UTF-8.
    {"\xED\xA0\x80 \xED\xBF\xBF", R + R + R + " " + R + R + R},
    // Truncated sequences: the start that is there is one.
    {"\xE2\x82x", R + "x"},
    {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},
    {"end \xF0\x9F\x98", "end " + R},
    {"caf\xE9", "caf" + R},
    // Continuation bytes alone, bytes that lead nothing, beyond U+10FFFF.
    {"\x80\xBF", R + R},
    {"\xF5\x80 \xF8 \xFE\xFF", R + R + " " + R + " " + R + R},
    {"\xF4\x90\x80\x80", R + R + R + R},
    // Well-formed text kept: the highest code point, 4-byte characters,
    // U+FFFD itself.
    {"\xF4\x8F\xBF\xBF " + kSmile + " " + R, "\xF4\x8F\xBF\xBF " + kSmile + " " + R},
    // Both kinds in one string.
    {R"(\ud83d)"
     "\xFF"
     R"(\ude00)",
     R + R + R},
};

TEST(JsonRepairTest, IllFormedTextInStringsReadsAsReplacementCharacters) {
  for (const Repair& c : kRepairs) {
    const std::string quoted = "\"" + c.inside + "\"";
    // In a name and a value alike, at any depth.
    auto read =
        ParseJsonNode("{" + quoted + ": [1, " + quoted + ", {\"k\": " + quoted + "}]}", IllFormedText::kReplace);
    ASSERT_TRUE(read.ok()) << c.inside << ": " << read.err().Error();
    ASSERT_EQ(read->size(), 1u) << c.inside;
    EXPECT_EQ(read->begin().key(), c.read) << c.inside;
    EXPECT_EQ(read->begin().value()[1], c.read) << c.inside;
    EXPECT_EQ(read->begin().value()[2]["k"], c.read) << c.inside;

    std::string decoded;
    ASSERT_FALSE(FromServiceJson(quoted, decoded)) << c.inside;
    EXPECT_EQ(decoded, c.read) << c.inside;
  }
}

TEST(JsonRepairTest, AReaderOfTheUsersFilesRefusesIllFormedTextWithItsLine) {
  for (const Repair& c : kRepairs) {
    if (c.inside.find(R) != std::string::npos || c.read.find(R) == std::string::npos) continue;  // nothing to refuse
    const std::string text = "{\"ok\": 1,\n  \"bad\": \"" + c.inside + "\"}";
    auto read = ParseJsonNode(text, IllFormedText::kRefuse);
    ASSERT_FALSE(read.ok()) << c.inside;
    EXPECT_NE(read.err().Error().find("invalid JSON: parse error at line 2, column "), std::string::npos)
        << c.inside << ": " << read.err().Error();

    std::map<std::string, std::string> decoded{{"kept", "x"}};
    const error err = FromUserJson(text, decoded);
    ASSERT_TRUE(err) << c.inside;
    EXPECT_EQ(err.Error(), read.err().Error());
    EXPECT_EQ(decoded, (std::map<std::string, std::string>{{"kept", "x"}}));
  }
}

// Only what stands inside a string is repaired: a document that is not JSON
// stays refused, with the error it had.
TEST(JsonRepairTest, ADocumentThatIsNotJsonStaysRefused) {
  const std::pair<std::string, bool> cases[] = {
      {"[1, \xFF]", false},                             // a byte outside any string
      {R"([\ud83d])", false},                           // an escape outside any string
      {"[\"\xFF\" \xFF]", false},                       // repaired inside, still broken after
      {"{\"a\": \"\xFF\", \"b\": , \"c\": 1}", false},  // a syntax error after a repair
      {"[\"\xFF", true},                                // the text ends inside the repaired string
      {"[\"\\ud83d", true},
  };
  for (const auto& [text, endedEarly] : cases) {
    auto read = ParseJsonNode(text, IllFormedText::kReplace);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(As<JsonEndedEarly>(read.err()) != nullptr, endedEarly) << text << ": " << read.err().Error();
  }
}

// The one walk that counts the nesting also finds where the first repair is
// due; a text without one is read as it is.
TEST(JsonRepairTest, TheNestingWalkFindsTheFirstPieceToRepair) {
  const struct {
    std::string text;
    int depth;
    size_t illFormedAt;
  } cases[] = {
      {R"({"a": ["\ud83d\ude00 caf)"
       "\xC3\xA9"
       R"( \u00e9 \" \\"]})",
       2, std::string::npos},
      {"[\xFF, {\"k\": 1}]", 2, std::string::npos},  // outside a string: the parser's to refuse
      {R"(["\\ud83d", "\ud83d"])", 1, 13},
      {"[\"ok\", \"x\xE2\x82\"]", 1, 9},
      {"[[\"\xFF\", \"\\udc00\"]]", 2, 3},
      {R"(["\u12", "\x"])", 1, std::string::npos},  // a broken escape is the parser's to name
  };
  for (const auto& c : cases) {
    const JsonTextScan scan = ScanJsonText(c.text, kMaxNestingDepth);
    EXPECT_EQ(scan.depth, c.depth) << c.text;
    EXPECT_EQ(scan.illFormedAt, c.illFormedAt) << c.text;
  }
}

}  // namespace
}  // namespace quorvex::support
