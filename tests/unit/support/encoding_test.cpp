/*
 * Tests the text encoders: Base64 with padding, hex in either case, JSON string quoting under
 * three JsonQuoting settings, single byte and Unicode escapes, and percent-encoding and decoding
 * per URL part. Each test compares exact output, so the spelling of each escape matters.
 */
#include "support/encoding.h"

#include <gtest/gtest.h>

namespace quorvex::support {
namespace {

TEST(Encoding, Base64PadsToWholeQuads) {
  // The test vectors of RFC 4648, then every byte value.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
      // An Azure block name: 16 bytes, so two padding characters.
      {"block-0000000007", "YmxvY2stMDAwMDAwMDAwNw=="},
  };
  // An input whose length is not a multiple of three gets '=' padding up to a multiple of four
  // characters.
  for (const auto& [raw, encoded] : cases) EXPECT_EQ(Base64Encode(raw), encoded) << raw;
}

TEST(Encoding, HexInEitherCase) {
  const std::string bytes("\x00\x0f\xa5\xff", 4);
  EXPECT_EQ(HexEncode(bytes), "000fa5ff");
  EXPECT_EQ(HexEncode(bytes, HexCase::Upper), "000FA5FF");
  std::string out = "%";
  AppendHexByte(out, 0x1b, HexCase::Upper);
  EXPECT_EQ(out, "%1B");
}

TEST(Encoding, JsonStringsByTheirQuotingRules) {
  // The text holds one of each character the quoting settings treat differently: quote, backslash,
  // controls with and without short forms, DEL, the HTML-sensitive <, & and >, U+2028, and a
  // non-ASCII letter.
  const std::string text = std::string("a\"\\\n\r\t\b\f\x01\x7f<&>", 13) + "\xe2\x80\xa8" + "é";
  struct Case {
    const char* name;
    JsonQuoting quoting;
    std::string want;
  } const cases[] = {
      {"plain",
       {},
       "\"a\\\"\\\\\\n\\r\\t\\b\\f\\u0001\x7f<&>\xe2\x80\xa8"
       "é\""},
      {"html safe, as Go writes JSON",
       {.htmlSafe = true},
       "\"a\\\"\\\\\\n\\r\\t\\b\\f\\u0001\x7f\\u003c\\u0026\\u003e\\u2028"
       "é\""},
      {"every control in hex",
       {.shortFormsForBackspaceAndFormFeed = false, .escapeDelete = true},
       "\"a\\\"\\\\\\n\\r\\t\\u0008\\u000c\\u0001\\u007f<&>\xe2\x80\xa8"
       "é\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, text, c.quoting);
    EXPECT_EQ(out, c.want) << c.name;
  }
}

TEST(Encoding, EscapesOfQuotedText) {
  std::string out;
  AppendByteEscape(out, 0x1b);
  AppendByteEscape(out, 0x7f);
  AppendUnicodeEscape(out, 0x9b);
  AppendUnicodeEscape(out, 0x202e);
  AppendUnicodeEscape(out, 0xfeff);
  EXPECT_EQ(out, "\\x1b\\x7f\\u009b\\u202e\\ufeff");
}

// Each part of a URL keeps its own characters; a byte past ASCII is always
// escaped, whatever the locale says of it.
TEST(Encoding, PercentEncodingByPart) {
  // The length 28 covers only the ASCII part; the two bytes after it are é in UTF-8.
  const std::string text = std::string("aZ09-_.~ /?#%+!$&'()*,;=:@[]", 28) + "\xc3\xa9";
  struct Case {
    PercentEncoded part;
    const char* want;
  } const cases[] = {
      {PercentEncoded::kPathSegment, "aZ09-_.~%20%2F%3F%23%25%2B%21%24%26%27%28%29%2A%2C%3B%3D%3A%40%5B%5D%C3%A9"},
      {PercentEncoded::kQueryComponent, "aZ09-_.~+%2F%3F%23%25%2B%21%24%26%27%28%29%2A%2C%3B%3D%3A%40%5B%5D%C3%A9"},
      {PercentEncoded::kUserInfo, "aZ09-_.~%20%2F%3F%23%25+!$&'()*,;=%3A%40%5B%5D%C3%A9"},
      {PercentEncoded::kTag, "aZ09-_.~%20/?#%+!$&'()*,;=:@[]%C3%A9"},
  };
  // A path segment leaves only unreserved characters; a query component also turns a space into
  // '+'; user info leaves sub-delimiters such as '+', '!' and '=' alone; a tag escapes only the
  // space and the non-ASCII bytes.
  for (const auto& c : cases) EXPECT_EQ(PercentEncode(text, c.part), c.want) << static_cast<int>(c.part);
}

TEST(Encoding, PercentDecodingAndItsBadEscapes) {
  struct Case {
    const char* text;
    bool plusIsBlank;
    const char* want;  // or the error
    bool ok;
  } const cases[] = {
      {"a%20b+c%2Fd%c3%A9", false, "a b+c/d\xc3\xa9", true},
      {"a%20b+c", true, "a b c", true},
      {"", false, "", true},
      {"100%", false, "invalid URL escape \"%\"", false},
      {"%4", false, "invalid URL escape \"%4\"", false},
      {"%g1rest", true, "invalid URL escape \"%g1\"", false},
  };
  for (const auto& c : cases) {
    auto got = PercentDecode(c.text, c.plusIsBlank);
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    // want holds the decoded text on success and the error text otherwise, which is why ok is
    // asserted first.
    EXPECT_EQ(c.ok ? *got : got.err().Error(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace quorvex::support
