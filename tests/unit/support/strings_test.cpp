#include "support/strings.h"

#include <gtest/gtest.h>

namespace quorvex::support {
namespace {

TEST(Strings, CaseAndBlanks) {
  EXPECT_EQ(ToLower("JQW_Target-Dir"), "jqw_target-dir");
  EXPECT_EQ(ToUpper("target-directory.x"), "TARGET-DIRECTORY.X");
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(Trim(" \t "), "");
  EXPECT_TRUE(EqualFold("JobID", "jobid"));
  EXPECT_FALSE(EqualFold("jobid", "jobids"));
  EXPECT_FALSE(EqualFold("a-b", "a_b"));
}

TEST(Strings, SplitKeepsEmptyParts) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(Split("a,b", ','), (Parts{"a", "b"}));
  EXPECT_EQ(Split(",a,,", ','), (Parts{"", "a", "", ""}));
  EXPECT_EQ(Split("", ','), (Parts{""}));
  EXPECT_EQ(Split("a b", ','), (Parts{"a b"}));
  const std::string text = "x/y/";
  EXPECT_EQ(SplitViews(text, '/'), (std::vector<std::string_view>{"x", "y", ""}));
}

TEST(Strings, JoinIsTheReverseOfSplit) {
  for (const std::string text : {"a,b", ",a,,", "", "a b"}) EXPECT_EQ(Join(Split(text, ','), ","), text) << text;
  EXPECT_EQ(Join({}, " "), "");
  EXPECT_EQ(Join({"mvn", "test"}, " "), "mvn test");
}

TEST(Strings, ReplaceAllNeverSearchesAReplacementAgain) {
  EXPECT_EQ(ReplaceAll("a-b-c", "-", "--"), "a--b--c");
  EXPECT_EQ(ReplaceAll("aaa", "a", "ba"), "bababa");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAll("$U and $U", "$U", ""), " and ");
}

TEST(Strings, HexDigitValues) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexDigitValue('g'), -1);
  EXPECT_EQ(HexDigitValue('%'), -1);
}

TEST(Strings, ControlCharactersAreStripped) {
  const std::pair<std::string, std::string> cases[] = {
      {"1.2.3", "1.2.3"},
      {"\x1b]0;title\x07red\x1b[31m", "]0;titlered[31m"},
      {"a\tb\nc\rd\x7f", "abcd"},
      {"csi\xc2\x9b"
       "2J caf\xc3\xa9 \xc2\xa0"
       "nbsp",
       "csi2J caf\xc3\xa9 \xc2\xa0"
       "nbsp"},
      {"trailing \xc2", "trailing \xc2"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(StripControlCharacters(text), want) << text;
}

// Only whole colour and cursor sequences go; any other byte, a lone escape
// included, is text, and a sequence cut short ends the text.
TEST(Strings, TerminalSequencesAreRemoved) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[1mApache Maven 3.9.6\x1b[m (x)", "Apache Maven 3.9.6 (x)"},
      {"a\x1b[38;5;196mb\x1b[0mc", "abc"},
      {"lone \x1b escape", "lone \x1b escape"},
      {"cut \x1b[31", "cut "},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(WithoutTerminalSequences(text), want) << text;
}

TEST(Strings, Utf8PrefixEndsBetweenCharacters) {
  const std::string text = "ab\xc3\xa9\xe2\x80\xaez";  // a, b, two bytes, three bytes, z
  const std::pair<size_t, std::string> cases[] = {
      {0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab\xc3\xa9"}, {6, "ab\xc3\xa9"}, {7, "ab\xc3\xa9\xe2\x80\xae"}, {99, text},
  };
  for (const auto& [limit, want] : cases) EXPECT_EQ(Utf8Prefix(text, limit), want) << limit;
}

// Styling goes; a sequence that moves the cursor or clears the screen, and
// one cut short, stay for the escaping that follows to show.
TEST(Strings, StylingIsRemovedAndOtherSequencesKept) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[1mApache Maven 3.9.6\x1b[m (x)", "Apache Maven 3.9.6 (x)"},
      {"a\x1b[38;5;196mb\x1b[38:2:1:2:3mc\x1b[0m", "abc"},
      {"clear\x1b[2J\x1b[1;1H", "clear\x1b[2J\x1b[1;1H"},
      {"private \x1b[?25lm", "private \x1b[?25lm"},
      {"cut \x1b[31", "cut \x1b[31"},
      {"title \x1b]0;x\x07", "title \x1b]0;x\x07"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(WithoutStyling(text), want) << text;
}

// Escaped, every control character shows as what it is and none reaches the
// console; replaced, none reaches a file name. Other text, multi-byte
// characters included, is kept byte for byte.
TEST(Strings, ControlCharactersAreEscapedOrReplaced) {
  struct Case {
    std::string text;
    std::string escaped;
    std::string replaced;
  } cases[] = {
      {"Login stage", "Login stage", "Login stage"},
      {"\x1b]0;title\x07red\x1b[31m", "\\x1b]0;title\\x07red\\x1b[31m", "_]0;title_red_[31m"},
      {"a\tb\nc\rd\x7f", "a\\x09b\\x0ac\\x0dd\\x7f", "a_b_c_d_"},
      {"csi\xc2\x9b"
       "2J caf\xc3\xa9",
       "csi\\u009b2J caf\xc3\xa9", "csi_2J caf\xc3\xa9"},
      {"trailing \xc2", "trailing \xc2", "trailing \xc2"},
      // Every bidirectional control, and the characters beside them that are none.
      {"bidi\xe2\x80\xaetxt.exe", "bidi\\u202etxt.exe", "bidi_txt.exe"},
      // The line and paragraph separators, which break a line where none is expected.
      {"line\xe2\x80\xa8sep para\xe2\x80\xa9sep", "line\\u2028sep para\\u2029sep", "line_sep para_sep"},
      {"\xd8\x9c \xe2\x80\x8e \xe2\x80\x8f \xe2\x80\xaa \xe2\x80\xab \xe2\x80\xac \xe2\x80\xad",
       "\\u061c \\u200e \\u200f \\u202a \\u202b \\u202c \\u202d", "_ _ _ _ _ _ _"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069", "____"},
      // The format characters that show as nothing: zero-width space, joiners,
      // word joiner, invisible operators, the byte order mark, the soft
      // hyphen, the interlinear marks and the tag characters that spell
      // hidden text.
      {"zero\xe2\x80\x8bwidth \xe2\x80\x8c\xe2\x80\x8d \xe2\x81\xa0\xe2\x81\xa4 \xe2\x81\xaa\xe2\x81\xaf",
       "zero\\u200bwidth \\u200c\\u200d \\u2060\\u2064 \\u206a\\u206f", "zero_width __ __ __"},
      {"\xef\xbb\xbf"
       "bom soft\xc2\xadhyphen \xe1\xa0\x8e \xef\xbf\xb9\xef\xbf\xbb",
       "\\ufeffbom soft\\u00adhyphen \\u180e \\ufff9\\ufffb", "_bom soft_hyphen _ __"},
      {"tag\xf3\xa0\x80\x81\xf3\xa0\x81\x81\xf3\xa0\x81\xbf \xf0\x9d\x85\xb3",
       "tag\\udb40\\udc01\\udb40\\udc41\\udb40\\udc7f \\ud834\\udd73", "tag___ _"},
      // Beside them, characters that are none: an Arabic semicolon, a hyphen,
      // the hyphenation point just before the separators, a narrow no-break
      // space, an unassigned U+2065, an emoji, a truncated sequence.
      {"\xd8\x9b \xe2\x80\x90 \xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\xa5 \xf0\x9f\x98\x80 \xe2\x80",
       "\xd8\x9b \xe2\x80\x90 \xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\xa5 \xf0\x9f\x98\x80 \xe2\x80",
       "\xd8\x9b \xe2\x80\x90 \xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\xa5 \xf0\x9f\x98\x80 \xe2\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControlCharacters(c.text), c.escaped) << c.text;
    EXPECT_EQ(ReplaceControlCharacters(c.text, '_'), c.replaced) << c.text;
  }
}

// A local program's output keeps its lines; everything else that would
// drive the console is escaped as in a one-line text.
TEST(Strings, EscapingCanKeepLineBreaks) {
  const std::pair<std::string, std::string> cases[] = {
      {"openjdk 21\nRuntime\n", "openjdk 21\nRuntime\n"},
      {"windows\r\nlines\r\n", "windows\nlines\n"},
      {"lone\rreturn\t\x1b[2J\x07\xe2\x80\xae", "lone\\x0dreturn\\x09\\x1b[2J\\x07\\u202e"},
      {"end\r", "end"},
      {"mid\r\r", "mid\\x0d"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(EscapeControlCharacters(text, LineBreaks::kKeep), want) << text;
}

TEST(Strings, DNSLabels) {
  const std::string good[] = {"a", "dev-1", "0", std::string(63, 'x')};
  for (const auto& name : good) EXPECT_TRUE(IsDNSLabel(name)) << name;
  const std::string bad[] = {"", "Dev", "a.b", "x@127.0.0.1:5000/#", "a b", "a_b", std::string(64, 'x')};
  for (const auto& name : bad) EXPECT_FALSE(IsDNSLabel(name)) << name;
}

TEST(Strings, ValidUTF8) {
  const std::string good[] = {"", "plain", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"};
  for (const auto& s : good) EXPECT_TRUE(IsValidUTF8(s)) << s;
  const std::string bad[] = {
      "caf\xe9",           // Latin-1
      "\xc3",              // cut short
      "\xc3(",             // no continuation
      "\x80",              // stray continuation
      "\xc0\xaf",          // overlong "/"
      "\xe0\x80\xaf",      // overlong, three bytes
      "\xed\xa0\x80",      // a surrogate
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xff",
  };
  for (const auto& s : bad) EXPECT_FALSE(IsValidUTF8(s)) << s;
}

// Bytes read as text: one U+FFFD for each ill-formed piece, the rest kept.
TEST(Strings, AsUTF8TextReplacesEachIllFormedPiece) {
  const std::string r = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"x\xff.txt", "x" + r + ".txt"},
      {"x\xfe.txt", "x" + r + ".txt"},
      // Overlong "../": no lead byte C0, and each continuation byte alone.
      {"\xc0\xae\xc0\xae\xc0\xaf", r + r + r + r + r + r},
      // A sequence cut short is one piece; a surrogate's bytes are three.
      {"\xe2\x82 \xe2\x82\xac", r + " \xe2\x82\xac"},
      {"\xed\xa0\x80", r + r + r},
      {"\xf0\x9f\x98\x80\x80", "\xf0\x9f\x98\x80" + r},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(AsUTF8Text(bytes), text) << bytes;
    EXPECT_TRUE(IsValidUTF8(AsUTF8Text(bytes))) << bytes;
  }
}

TEST(Strings, InvalidUTF8OffsetPointsAtTheFirstStrayByte) {
  const struct {
    std::string text;
    size_t offset;
  } cases[] = {
      {"caf\xc3\xa9", std::string_view::npos},
      {"caf\xe9 ok", 3},
      {"\xe2\x82\xac\xc3", 3},       // a sequence cut short at the end
      {"ab\xc3\n\xa9", 2},           // a line break inside a sequence
      {"\xf0\x9f\x98\x80x\x80", 5},  // a stray continuation after a valid one
  };
  for (const auto& c : cases) EXPECT_EQ(InvalidUTF8Offset(c.text), c.offset) << c.text;
}

}  // namespace
}  // namespace quorvex::support
