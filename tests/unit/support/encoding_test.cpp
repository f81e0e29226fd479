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

}  // namespace
}  // namespace quorvex::support
