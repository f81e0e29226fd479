/*
 * Unit tests for the command-line flag set. Each test builds a fresh Fixture, whose constructor
 * declares booleans, an int, strings, a comma-split list and a repeatable array. The test then
 * calls Parse on a word list and reads values back through the typed getters, Lookup, Args and
 * FlagUsages. Parse returns an error that is false on success, and it appends deprecation notices
 * to a string the caller owns. Error and usage texts are compared exactly, so any change to their
 * wording must change these expected strings too.
 */
#include <gtest/gtest.h>

#include <limits>

#include "support/cli/flag_set.h"
#include "support/format.h"

namespace quorvex::cli {
namespace {

// A set with one flag of every kind, as the program declares them.
struct Fixture {
  // Each Fixture owns its own set, so parsed values, changed marks and added list elements never
  // carry from one case into the next.
  FlagSet set;
  Fixture() {
    set.Bool("verbose", "v", false, "talk more");
    set.Bool("zip", "z", false, "zip it");
    set.Int("count", "n", 0, "how many");
    set.String("user", "u", "", "user name");
    // port has no shorthand and a non-empty default, which lets a test check that an unparsed flag
    // keeps its default and stays unchanged.
    set.String("port", "", "9191", "port");
    // paths splits each value on commas and adds the parts to earlier values, while vars keeps
    // each occurrence whole, commas included; ListsAddUpOrKeepEachOccurrence relies on this
    // difference.
    set.StringSlice("paths", "p", {}, "globs");
    set.StringArray("vars", "", {}, "variables");
  }
};

// Each case lists every expected value, not just the one it sets, so a form that fills the wrong
// flag fails as well as one that does not parse.
TEST(CliFlags, AcceptsEveryForm) {
  struct Case {
    std::vector<std::string> args;
    std::string user;
    int64_t count;
    bool verbose, zip;
    std::vector<std::string> positional;
  };
  // In "-vn7" the cluster sets v, then n takes the rest of the word, 7, as its value; in "-vn",
  // "7" the value comes from the next word. Words after "--" and a bare "-" are positional, and
  // plain words around flags keep their order.
  const Case cases[] = {
      {{"--user=a"}, "a", 0, false, false, {}},
      {{"--user", "a"}, "a", 0, false, false, {}},
      {{"-u", "a"}, "a", 0, false, false, {}},
      {{"-ua"}, "a", 0, false, false, {}},
      {{"-u=a"}, "a", 0, false, false, {}},
      {{"--user="}, "", 0, false, false, {}},
      {{"-vz"}, "", 0, true, true, {}},
      {{"-vn", "7"}, "", 7, true, false, {}},
      {{"-vn7"}, "", 7, true, false, {}},
      {{"--verbose=false", "-z"}, "", 0, false, true, {}},
      {{"--count", "0x10"}, "", 16, false, false, {}},
      {{"--count=-3"}, "", -3, false, false, {}},
      {{"word", "--user", "a", "other"}, "a", 0, false, false, {"word", "other"}},
      {{"-v", "--", "--user", "a"}, "", 0, true, false, {"--user", "a"}},
      {{"-"}, "", 0, false, false, {"-"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::string notices;
    // The args are printed with each check so a failing case can be told apart in the loop.
    ASSERT_FALSE(f.set.Parse(c.args, notices)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(*f.set.GetString("user"), c.user) << ::testing::PrintToString(c.args);
    // Lookup returns a pointer that is dereferenced without a check, so count must stay declared
    // in Fixture.
    EXPECT_EQ(f.set.Lookup("count")->IntValue(), c.count) << ::testing::PrintToString(c.args);
    EXPECT_EQ(*f.set.GetBool("verbose"), c.verbose) << ::testing::PrintToString(c.args);
    EXPECT_EQ(*f.set.GetBool("zip"), c.zip) << ::testing::PrintToString(c.args);
    EXPECT_EQ(f.set.Args(), c.positional) << ::testing::PrintToString(c.args);
  }
}

using Refusals = std::vector<std::pair<std::vector<std::string>, std::string>>;

// Each word list fails to parse with its text.
void ExpectParseErrors(const Refusals& cases) {
  // Each case gets its own Fixture; Parse must return a set error whose text matches exactly.
  for (const auto& [args, text] : cases) {
    Fixture f;
    std::string notices;
    auto err = f.set.Parse(args, notices);
    // ASSERT ends the test on a case that parses, since a nil error would only compare as an empty
    // text.
    ASSERT_TRUE(err) << ::testing::PrintToString(args);
    EXPECT_EQ(err.Error(), text);
  }
}

TEST(CliFlags, ParseErrorsUseTheLibraryTexts) {
  // An unknown long flag is named without its "=value" part; an unknown shorthand inside a cluster
  // is named from that character on, so "-vx" reports "-x"; a value error names both spellings of
  // the flag and adds the reader's reason; three dashes or an empty name are syntax errors.
  ExpectParseErrors({
      {{"--nosuch"}, "unknown flag: --nosuch"},
      {{"--nosuch=1"}, "unknown flag: --nosuch"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-vx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--user"}, "flag needs an argument: --user"},
      {{"-u"}, "flag needs an argument: 'u' in -u"},
      {{"--count", "abc"}, "invalid argument \"abc\" for \"-n, --count\" flag: a whole number is wanted"},
      {{"--count=99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"-n, --count\" flag: a whole number from "
       "-9223372036854775808 to 9223372036854775807 is wanted"},
      {{"--verbose=yes"}, "invalid argument \"yes\" for \"-v, --verbose\" flag: true or false is wanted"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  });
}

// A flag word the set cannot read is named as typed, a character at a time:
// never a lone byte of a longer character, never a raw byte that is not one.
TEST(CliFlags, AnUnknownShorthandIsNamedByItsWholeCharacter) {
  // Valid multi-byte UTF-8 characters are shown whole, and bytes that form no valid character are
  // written as \x escapes. For "-\xc3v" only the lone lead byte is named, as '\xc3', and the
  // echoed word from there on is escaped too. In "-vé" the known v is dropped and the echo starts
  // at é.
  const Refusals cases = {
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-é"}, "unknown shorthand flag: 'é' in -é"},                      // two bytes
      {{"-vé"}, "unknown shorthand flag: 'é' in -é"},                     // after a switch of the cluster
      {{"-€z"}, "unknown shorthand flag: '€' in -€z"},                    // three bytes, then a known one
      {{"-𝄞"}, "unknown shorthand flag: '𝄞' in -𝄞"},                      // four bytes
      {{"-\xff"}, "unknown shorthand flag: '\\xff' in -\\xff"},           // a byte that starts no character
      {{"-\xc3v"}, "unknown shorthand flag: '\\xc3' in -\\xc3v"},         // a first byte without the rest
      {{"-\xe2\x82"}, "unknown shorthand flag: '\\xe2' in -\\xe2\\x82"},  // a character cut short
      {{"-é\x1b[2J"}, "unknown shorthand flag: 'é' in -é\\x1b[2J"},       // no control reaches the console
      {{"--é"}, "unknown flag: --é"},
      {{"--\xff"}, "unknown flag: --\\xff"},
  };
  ExpectParseErrors(cases);
  Fixture f;
  // Undeclared takes the same word lists and must give the same texts, so both paths name an
  // unknown flag alike.
  for (const auto& [args, text] : cases) EXPECT_EQ(f.set.Undeclared(args).Error(), text) << "the command tree alike";
}

TEST(CliFlags, ListsAddUpOrKeepEachOccurrence) {
  Fixture f;
  std::string notices;
  // paths, given "a,b" then "c", ends with three elements, while vars keeps "x=1,2" as one element
  // because it does not split on commas.
  ASSERT_FALSE(f.set.Parse({"--paths", "a,b", "-p", "c", "--vars", "x=1,2", "--vars", "y=3"}, notices));
  EXPECT_EQ(f.set.Lookup("paths")->ListValue(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(*f.set.GetStringArray("vars"), (std::vector<std::string>{"x=1,2", "y=3"}));

  // Quotes protect a comma inside one value; a stray quote is an error.
  Fixture g;
  // A comma inside double quotes stays in the value, and the quotes themselves are removed.
  ASSERT_FALSE(g.set.Parse({"--paths", "\"a,b\",c"}, notices));
  EXPECT_EQ(g.set.Lookup("paths")->ListValue(), (std::vector<std::string>{"a,b", "c"}));
  // The reasons come from a CSV-style reader with 1-based line and column: a quote inside an
  // unquoted field is reported where it stands, column 2 in "a\"b".
  const std::pair<const char*, const char*> bad[] = {
      {"a\"b", "parse error on line 1, column 2: bare \" in non-quoted-field"},
      {"\"ab", "parse error on line 1, column 4: extraneous or missing \" in quoted-field"},
      {"x,\"a\"b", "parse error on line 1, column 5: extraneous or missing \" in quoted-field"},
  };
  for (const auto& [value, text] : bad) {
    Fixture h;
    auto err = h.set.Parse({"--paths", value}, notices);
    ASSERT_TRUE(err) << value;
    // The reader's text is wrapped in the same "invalid argument ... for \"-p, --paths\" flag:"
    // form as the other value errors, with the value quoted by support::Quote.
    EXPECT_EQ(err.Error(), "invalid argument " + support::Quote(value) + " for \"-p, --paths\" flag: " + text);
  }
}

TEST(CliFlags, DeclaredDefaultsAndChangedMarks) {
  Fixture f;
  std::string notices;
  ASSERT_FALSE(f.set.Parse({"--user", "a"}, notices));
  // Changed is set only for a flag seen in the words; port, never given, keeps its declared
  // default and stays unchanged.
  EXPECT_TRUE(f.set.Lookup("user")->Changed());
  EXPECT_FALSE(f.set.Lookup("port")->Changed());
  EXPECT_EQ(*f.set.GetString("port"), "9191");
  // Asking for a name that was never declared gives an error instead of a value.
  EXPECT_EQ(f.set.GetString("nosuch").err().Error(), "flag accessed but not defined: nosuch");
}

TEST(CliFlags, DeprecatedFlagIsAcceptedWithANoticeAndHidden) {
  Fixture f;
  f.set.Bool("health-check", "H", false, "Check the health");
  // MarkDeprecated returns a nil error for a declared flag. Using the flag, even by its shorthand
  // -H, still parses and appends one notice naming the long form, and the flag is left out of the
  // usage text.
  ASSERT_FALSE(f.set.MarkDeprecated("health-check", "--health-check flag is now deprecated"));
  std::string notices;
  ASSERT_FALSE(f.set.Parse({"-H"}, notices));
  EXPECT_EQ(notices, "Flag --health-check has been deprecated, --health-check flag is now deprecated\n");
  EXPECT_EQ(f.set.FlagUsages().find("health-check"), std::string::npos);
}

TEST(CliFlags, UsageLinesAreSortedAndAligned) {
  FlagSet set;
  set.String("quorvex-config", "c", "", "the config file to use");
  set.Bool("verbose", "v", false, "talk more");
  set.Int("concurrency", "", 0, "Concurrency of the job");
  set.String("server-port", "", "9191", "Port number for the server");
  set.StringSlice("target-path", "", {}, "Glob pattern");
  set.StringArray("vars", "", {}, "Pass Custom Variables");
  set.Int("retries", "", 3, "Retries");
  set.String("secret", "", "", "hidden one");
  ASSERT_FALSE(set.MarkHidden("secret"));
  // Lines are sorted by long name, not by declaration order. Flags without a shorthand are
  // indented to line up with "-c, ", and descriptions start three spaces after the longest "--name
  // type" part. Bools show no type, a slice shows "strings" and an array "stringArray". Non-zero
  // defaults are appended, strings in quotes, zero or empty defaults are omitted, and hidden flags
  // are not listed.
  EXPECT_EQ(set.FlagUsages(),
            "      --concurrency int         Concurrency of the job\n"
            "  -c, --quorvex-config string   the config file to use\n"
            "      --retries int             Retries (default 3)\n"
            "      --server-port string      Port number for the server (default \"9191\")\n"
            "      --target-path strings     Glob pattern\n"
            "      --vars stringArray        Pass Custom Variables\n"
            "  -v, --verbose                 talk more\n");
}

// ParseInt takes an optional sign, a 0x, 0o or 0b prefix, and a leading 0 as octal. A single
// underscore may sit between digits or right after a prefix, so "017" is 15 and "0x_1f" is 31.
TEST(CliFlags, ParseIntFollowsNumberSyntax) {
  const std::pair<const char*, int64_t> good[] = {
      {"42", 42},      {"-42", -42},  {"+7", 7},    {"0x1f", 31},
      {"0o17", 15},    {"017", 15},   {"0b101", 5}, {"0", 0},
      {"1_000", 1000}, {"0x_1f", 31}, {"0_7", 7},   {"-9223372036854775808", std::numeric_limits<int64_t>::min()}};
  for (const auto& [text, value] : good) {
    auto r = ParseInt(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.err().Error();
    EXPECT_EQ(*r, value) << text;
  }
  // A bare prefix, a doubled sign, leading space, and a leading, trailing or doubled underscore
  // all give the one generic text.
  for (const char* bad : {"", "abc", "1.5", "0x", "12a", "--1", " 1", "_1", "1__0", "1_", "0x_", "_"}) {
    auto r = ParseInt(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.err().Error(), "a whole number is wanted");
  }
  // Too large for 64 bits is out of range, even when a bad character follows.
  for (const char* big : {"9223372036854775808", "99999999999999999999x", "0x1_0000_0000_0000_0000"}) {
    // "0x1_0000_0000_0000_0000" is 2 to the 64th, one past even the unsigned range, read with its
    // underscores.
    auto r = ParseInt(big);
    ASSERT_FALSE(r.ok()) << big;
    EXPECT_EQ(r.err().Error(), "a whole number from -9223372036854775808 to 9223372036854775807 is wanted");
  }
}

}  // namespace
}  // namespace quorvex::cli
