/*
 * Checks Sprintf and Errorf against exact expected texts. The verb table covers verbs, flags,
 * width and precision, lists, maps, nil and errors. It also covers the marked texts printed for a
 * value of the wrong kind, a missing value or an extra value. The Records test builds nested
 * values with FmtValue::Record. The Errorf tests check that only a value given for %w becomes a
 * cause that Is can find.
 */
#include "support/format.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace quorvex::support {
namespace {

// Has only a String() member; the %s case expects Sprintf to print what String() returns.
struct Named {
  std::string String() const { return "named"; }
};

// With no values the template is returned as is, so even real verbs and %% stay unread; the
// trailing-% cases below show that one value is enough to make the template be parsed.
TEST(Sprintf, TemplateWithoutValuesIsUnchanged) {
  EXPECT_EQ(Sprintf("100% done %d %s %%"), "100% done %d %s %%");
}

TEST(Sprintf, Verbs) {
  // got is already formatted when the vector is built, so every Sprintf call runs before the first
  // comparison.
  struct Case {
    std::string got;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Sprintf("%s=%d", "a", 5), "a=5"},
      {Sprintf("%v %v %v", 1.5, true, -3), "1.5 true -3"},
      {Sprintf("%q", "say \"hi\"\n"), R"("say \"hi\"\n")"},
      {Sprintf("%t|%t", true, false), "true|false"},
      {Sprintf("%x %X %x", 255, 255, "hi"), "ff FF 6869"},
      {Sprintf("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {Sprintf("%.2f %8.3f", 3.14159, 2.0), "3.14    2.000"},
      {Sprintf("%-6s|%6s|%.2s", "ab", "ab", "abc"), "ab    |    ab|ab"},
      {Sprintf("100%% %d", 1), "100% 1"},
      {Sprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]"},
      {Sprintf("%q", std::vector<std::string>{"a", "b"}), R"(["a" "b"])"},
      {Sprintf("%v", std::map<std::string, int>{{"b", 2}, {"a", 1}}), "map[a:1 b:2]"},
      {Sprintf("%v %s", nullptr, nullptr), "<nil> %!s(<nil>)"},
      {Sprintf("%v|%+v|%s", New("boom"), New("boom"), New("boom")), "boom|boom|boom"},
      {Sprintf("%v", error()), "<nil>"},
      {Sprintf("%s", Named{}), "named"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("%s", 5), "%!s(int=5)"},
      {Sprintf("%d %d", 1), "1 %!d(MISSING)"},
      {Sprintf("%d", 1, "x"), "1%!(EXTRA string=x)"},
      {Sprintf("%v", 1e21), "1e+21"},
      {Sprintf("%v", 0.1), "0.1"},
      {Sprintf("%v", uint64_t{18446744073709551615ULL}), "18446744073709551615"},
      {Sprintf("%c", 0x263A), "\xE2\x98\xBA"},
      {Sprintf("%q", 'x'), "'x'"},
      // Floats under %v: plain digits unless the exponent is below -4 or at least 6.
      {Sprintf("%v|%v|%v|%v", 100000.0, 1234567.0, 0.0001, 0.00001), "100000|1.234567e+06|0.0001|1e-05"},
      {Sprintf("%v|%v|%v", 3.0, -2.5, 0.0), "3|-2.5|0"},
      // Map keys in order of their values, numbers by magnitude.
      {Sprintf("%v", std::map<int, std::string>{{10, "a"}, {9, "b"}, {-1, "c"}}), "map[-1:c 9:b 10:a]"},
      {Sprintf("%v", std::map<std::string, std::vector<int>>{{"k", {1, 2}}}), "map[k:[1 2]]"},
      {Sprintf("%v", std::map<std::string, int>{}), "map[]"},
      // Lists: nil and error elements, width applies to the whole list.
      {Sprintf("%v", std::vector<error>{New("a"), error()}), "[a <nil>]"},
      {Sprintf("%d|%6v|%v", std::vector<int>{1, 2}, std::vector<int>{1}, std::vector<int>{}), "[1 2]|   [1]|[]"},
      {Sprintf("%+v|%+d", 5, 5), "5|+5"},
      {Sprintf("%x|%#x|% x", -255, 255, "hi"), "-ff|0xff|68 69"},
      // Every base at its ends: zero, the widest magnitude, the most negative value.
      {Sprintf("%b|%o|%x|%X|%d", 0, 0, 0, 0, 0), "0|0|0|0|0"},
      {Sprintf("%b", uint64_t{18446744073709551615ULL}), std::string(64, '1')},
      {Sprintf("%o|%#o|%X|%#x", uint64_t{18446744073709551615ULL}, 8, uint64_t{18446744073709551615ULL}, 0xabc),
       "1777777777777777777777|010|FFFFFFFFFFFFFFFF|0xabc"},
      {Sprintf("%d|%x|%b", int64_t{-9223372036854775807LL - 1}, int64_t{-9223372036854775807LL - 1}, -5),
       "-9223372036854775808|-8000000000000000|-101"},
      {Sprintf("%.4x|%08b", 0xAB, 5), "00ab|00000101"},
      {Sprintf("wrapped: %w", New("boom")), "wrapped: boom"},
      {Sprintf("%s|%t", true, "x"), "%!s(bool=true)|%!t(string=x)"},
      {Sprintf("%q", "caf\xC3\xA9\ttab"), "\"caf\xC3\xA9\\ttab\""},  // printable UTF-8 stays as it is
      {Sprintf("%q",
               "csi\xC2\x9B"
               "2J bidi\xE2\x80\xAEtxt"),
       R"("csi\u009b2J bidi\u202etxt")"},
      {Sprintf("trailing %"), "trailing %"},
      {Sprintf("trailing %", 1), "trailing %!(NOVERB)%!(EXTRA int=1)"},
      // A width or precision past a million is a broken template, not padding.
      {Sprintf("a%0004407370955161599q b", "x"), "a%!(NOVERB)%!(EXTRA string=x)"},
      {Sprintf("a%.99999999999f", 1.5), "a%!(NOVERB)%!(EXTRA float64=1.5)"},
      {Sprintf("[%*d]", 2000000000, 7), "[7]"},
  };
  // EXPECT_EQ lets every failing case be reported, but the message shows only the two texts, not
  // which template produced them.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Records print their fields in braces, in order, without names; lists,
// maps and records nest inside each other.
TEST(Sprintf, Records) {
  // Empty list and empty map fields print as [] and map[] inside the braces.
  const FmtValue empty = FmtValue::Record({"java", "11", std::vector<FmtValue>{}, std::map<std::string, int>{}});
  EXPECT_EQ(Sprintf("%v", empty), "{java 11 [] map[]}");
  const FmtValue addon = FmtValue::Record({"chrome", "120"});
  const FmtValue full = FmtValue::Record({"", "", std::vector<FmtValue>{addon, FmtValue::Record({"", "1"})},
                                          std::map<std::string, std::string>{{"z", "1"}, {"a", "x y"}}});
  // Empty text fields still take their place between single spaces, giving the leading blanks and
  // "{ 1}"; map keys print sorted, and "x y" is printed unquoted.
  EXPECT_EQ(Sprintf("runtime: %v", full), "runtime: {  [{chrome 120} { 1}] map[a:x y z:1]}");
  // An empty record prints {}, and a nullptr field prints <nil>.
  EXPECT_EQ(Sprintf("%v|%v", FmtValue::Record({}), FmtValue::Record({true, 3, nullptr})), "{}|{true 3 <nil>}");
  // The verb applies to each field, so %s on texts and %d on integers print what %v would.
  EXPECT_EQ(Sprintf("%s", FmtValue::Record({"a", "b"})), "{a b}");
  EXPECT_EQ(Sprintf("%d", FmtValue::Record({1, 2})), "{1 2}");
  // Width pads the record as a whole: "{a b}" has five characters, so width 12 adds seven leading
  // spaces.
  EXPECT_EQ(Sprintf("%12v|", FmtValue::Record({"a", "b"})), "       {a b}|");
}

// Is compares the wrapped error itself, not its text: a fresh New with the same message is not
// found, and %v formats the cause into the text without wrapping it.
TEST(Errorf, WrapsTheCauseGivenForW) {
  error cause = New("disk full");
  error err = Errorf("saving %s: %w", "log", cause);
  EXPECT_EQ(err.Error(), "saving log: disk full");
  EXPECT_TRUE(Is(err, cause));
  EXPECT_FALSE(Is(err, New("disk full")));
  EXPECT_FALSE(Is(Errorf("saving: %v", cause), cause));
}

// As with Sprintf, a template given no values is not parsed, so "% o" is not read as a verb.
TEST(Errorf, NoValuesKeepsPercent) {
  EXPECT_EQ(Errorf("50% off").Error(), "50% off");
}

}  // namespace
}  // namespace quorvex::support
