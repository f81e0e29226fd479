#include "support/upper_case.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "support/strings.h"

namespace quorvex::support {
namespace {

TEST(SimpleUpperCase, MapsEachCharacterToItsCapital) {
  struct Case {
    char32_t c;
    char32_t upper;
  };
  const Case cases[] = {
      {U'a', U'A'},
      {U'z', U'Z'},
      {U'A', U'A'},
      {U'0', U'0'},
      {U'\u00e9', U'\u00c9'},          // é
      {U'\u00c9', U'\u00c9'},          // É stays
      {U'\u00ff', U'\u0178'},          // ÿ, whose capital lies far away
      {U'\u0101', U'\u0100'},          // ā: the pairs that alternate capital and small
      {U'\u0102', U'\u0102'},          // Ă stays: the run of its neighbours steps over it
      {U'\u03c3', U'\u03a3'},          // σ
      {U'\u03c2', U'\u03a3'},          // ς, the final form, too
      {U'\u01c6', U'\u01c4'},          // ǆ
      {U'\u01c5', U'\u01c4'},          // ǅ, a title-case letter
      {U'\u0131', U'I'},               // dotless ı
      {U'\u017f', U'S'},               // long ſ
      {U'\u00df', U'\u00df'},          // ß has no one-character capital
      {U'\u212a', U'\u212a'},          // the Kelvin sign is a capital already
      {U'\u0434', U'\u0414'},          // д
      {U'\uff41', U'\uff21'},          // a full-width a
      {U'\u4e2d', U'\u4e2d'},          // no case
      {U'\U00010428', U'\U00010400'},  // Deseret, beyond the 16-bit range
      {U'\U0001e922', U'\U0001e900'},  // Adlam, the table's last run
      {U'\U0010ffff', U'\U0010ffff'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(SimpleUpperCase(c.c)), static_cast<uint32_t>(c.upper))
        << std::hex << static_cast<uint32_t>(c.c);
  }
}

TEST(SimpleUpperCase, MapsTextCharacterByCharacter) {
  struct Case {
    std::string text;
    std::string upper;
  };
  const Case cases[] = {
      {"", ""},
      {"report.txt", "REPORT.TXT"},
      {"\u00e9t\u00e9/caf\u00e9.txt", "\u00c9T\u00c9/CAF\u00c9.TXT"},
      {"\u03c3\u03bf\u03c6\u03af\u03b1\u03c2", "\u03a3\u039f\u03a6\u038a\u0391\u03a3"},
      {"stra\u00dfe", "STRA\u00dfE"},  // one character for one: never "SS"
      {"\U00010428.log", "\U00010400.LOG"},
      // Bytes that are no character read as the system's conversion reads
      // them: one U+FFFD for each ill-formed part.
      {"a\xff"
       "b",
       "A\ufffdB"},
      {"\xe2\x82", "\ufffd"},
      {"\xed\xa0\x80x", "\ufffd\ufffd\ufffdX"},
  };
  for (const auto& c : cases) EXPECT_EQ(SimpleUpperCase(c.text), c.upper) << c.text;
}

// The generated table holds every simple upper-case mapping of the Unicode
// data it was made from, and nothing else.
TEST(SimpleUpperCase, AgreesWithTheUnicodeDataForEveryCodePoint) {
  std::ifstream data("/usr/share/unicode/UnicodeData.txt");
  if (!data) GTEST_SKIP() << "no UnicodeData.txt (Debian's unicode-data package)";
  std::map<uint32_t, uint32_t> upper;
  for (std::string line; std::getline(data, line);) {
    const std::vector<std::string> fields = Split(line, ';');
    ASSERT_GE(fields.size(), 13u) << line;
    if (!fields[12].empty()) upper[std::stoul(fields[0], nullptr, 16)] = std::stoul(fields[12], nullptr, 16);
  }
  ASSERT_GT(upper.size(), 1000u);
  int wrong = 0;
  for (uint32_t c = 0; c <= 0x10FFFF && wrong < 10; ++c) {
    const auto found = upper.find(c);
    const uint32_t want = found == upper.end() ? c : found->second;
    const uint32_t got = SimpleUpperCase(static_cast<char32_t>(c));
    if (got != want) {
      ++wrong;
      ADD_FAILURE() << std::hex << "U+" << c << " gives U+" << got << ", the data says U+" << want;
    }
  }
}

}  // namespace
}  // namespace quorvex::support
