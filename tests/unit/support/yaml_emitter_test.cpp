// The YAML writer: quoting of texts that would read back as another type,
// flow and block styles, null, empty collections and sorted generic maps.
#include <gtest/gtest.h>

#include <limits>

#include "support/yaml_emitter.h"
#include "support/yaml_reader.h"
#include "support/yaml_scalar.h"

namespace quorvex::support {
namespace {

// Each pair is an input text and the exact spelling YamlScalarText must give it outside flow
// context. Quoted forms use double quotes with backslash escapes for newline, tab, carriage
// return, backslash and the double quote. The plain ones at the end mark the limits: a dash or
// colon before a non-space, a comma, an inner "?" or "@", a dotted version and non-ASCII letters
// all stay unquoted.
TEST(YamlEmitterTest, TextsThatReadAsAnotherTypeAreQuoted) {
  const std::pair<std::string, std::string> cases[] = {
      {"true", "\"true\""},
      {"False", "\"False\""},
      {"0.1", "\"0.1\""},
      {"123", "\"123\""},
      {"-7", "\"-7\""},
      {"0x1F", "\"0x1F\""},
      {"1e3", "\"1e3\""},
      {".inf", "\".inf\""},
      {"yes", "\"yes\""},
      {"off", "\"off\""},
      {"n", "\"n\""},
      {"~", "\"~\""},
      {"null", "\"null\""},
      {"", "\"\""},
      {"2024-01-31", "\"2024-01-31\""},
      {" lead", "\" lead\""},
      {"trail ", "\"trail \""},
      {"a: b", "\"a: b\""},
      {"x #y", "\"x #y\""},
      {"#x", "\"#x\""},
      {"- x", "\"- x\""},
      {"-", "\"-\""},
      {"key:", "\"key:\""},
      {"*ref", "\"*ref\""},
      {"&a", "\"&a\""},
      {"!tag", "\"!tag\""},
      {"{a}", "\"{a}\""},
      {"[a]", "\"[a]\""},
      {"'q'", "\"'q'\""},
      {"\"q\"", "\"\\\"q\\\"\""},
      {"%x", "\"%x\""},
      {"@x", "\"@x\""},
      {"`x`", "\"`x`\""},
      {"line\nnext", "\"line\\nnext\""},
      {"tab\there", "\"tab\\there\""},
      {"back\\slash\n", "\"back\\\\slash\\n\""},
      {"hello", "hello"},
      {"--flag", "--flag"},
      {"-x", "-x"},
      {"${NAME}", "${NAME}"},
      {"http://h:1/p", "http://h:1/p"},
      {"a,b", "a,b"},
      {"|", "\"|\""},
      {">", "\">\""},
      {"<<", "\"<<\""},
      {"0o17", "\"0o17\""},
      {"+1", "\"+1\""},
      {".5", "\".5\""},
      {"1_000", "\"1_000\""},
      {"ON", "\"ON\""},
      {".NaN", "\".NaN\""},
      {"?", "\"?\""},
      {"a\r", "\"a\\r\""},
      {"a:\tb", "\"a:\\tb\""},
      // Older readers take base-60 numbers and "_" in numbers.
      {"1:20", "\"1:20\""},
      {"190:20:30.5", "\"190:20:30.5\""},
      {"0x_", "\"0x_\""},
      {"1:2:3x", "1:2:3x"},
      {"?x", "?x"},
      {"caf\u00e9", "caf\u00e9"},
      {"1.2.3", "1.2.3"},
      {"y2k", "y2k"},
      {"npm test -- --grep \"@smoke\"", "npm test -- --grep \"@smoke\""},
  };
  // Both checks are needed: the spelling check catches needless quotes, which would still read
  // back, and the read-back check catches missing ones, which would change the value.
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(YamlScalarText(text), want) << text;
    // Whatever is written reads back as the same text.
    auto back = ParseYaml("v: " + YamlScalarText(text) + "\n");
    ASSERT_TRUE(back.ok()) << text << ": " << back.err().Error();
    EXPECT_EQ(*back->Find("v"), Value(text)) << text;
  }
}

// A reader of YAML 1.2 takes any number for one, however large or small:
// "1e400" is infinity to it and "1e-400" is 0, though they read as texts
// here. Such texts are quoted; texts that no reader takes for a number are
// not.
TEST(YamlEmitterTest, TextsWrittenAsNumbersOfAnySizeAreQuoted) {
  // The flag says whether the text must come back wrapped in double quotes; no case needs
  // escaping. 18446744073709551616 is one past the largest unsigned 64-bit value. The false cases
  // are no number in any spelling: an exponent without digits, no digit before the e, a second
  // point, the digit 8 after 0o, or trailing letters.
  const std::pair<std::string, bool> cases[] = {
      {"1e400", true},
      {"-1e400", true},
      {"1e-400", true},
      {"1E+400", true},
      {"1.0e+400", true},
      {"+.5e999", true},
      {"7.e-999", true},
      {"1e99999999999999999999", true},
      {"1_0e400", true},
      {"12e45", true},
      {"18446744073709551616", true},
      {"-9223372036854775809", true},
      {"123456789012345678901234567890", true},
      {"0xFFFFFFFFFFFFFFFFFFFF", true},
      {"0o7777777777777777777777777", true},
      {"0b11111111111111111111111111111111111111111111111111111111111111111", true},
      {"1e", false},
      {"e400", false},
      {"1e+", false},
      {"1e4x", false},
      {"1.2.3e4", false},
      {"0o8", false},
      {"1e400 ms", false},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(YamlScalarText(text), quoted ? "\"" + text + "\"" : text) << text;
    // The second argument asks for the flow-context spelling, which must agree here since none of
    // these texts holds a flow indicator.
    EXPECT_EQ(YamlScalarText(text, true), quoted ? "\"" + text + "\"" : text) << text;
    // This reader keeps "1e400" as a text whether quoted or not, so for the out-of-range exponents
    // only the spelling checks above hold the quotes in place.
    auto back = ParseYaml("v: " + YamlScalarText(text) + "\n");
    ASSERT_TRUE(back.ok()) << text << ": " << back.err().Error();
    EXPECT_EQ(*back->Find("v"), Value(text)) << text;
  }
}

// Every whole number of 64 bits is written with its digits and reads back
// as the same integer.
TEST(YamlEmitterTest, WholeNumbersKeepTheirDigits) {
  Value::Map map;
  // Signed maximum and minimum, an unsigned value above the signed maximum, and the unsigned
  // maximum: each needs all its digits, more than a double's 53-bit mantissa holds.
  map["int64max"] = Value(std::numeric_limits<int64_t>::max());
  map["int64min"] = Value(std::numeric_limits<int64_t>::min());
  map["uint64"] = Value(uint64_t{12345678901234567890u});
  map["uint64max"] = Value(std::numeric_limits<uint64_t>::max());
  const std::string text = EmitYaml(Value(map));
  EXPECT_EQ(text,
            "int64max: 9223372036854775807\n"
            "int64min: -9223372036854775808\n"
            "uint64: 12345678901234567890\n"
            "uint64max: 18446744073709551615\n");
  auto back = ParseYaml(text);
  ASSERT_TRUE(back.ok()) << back.err().Error();
  EXPECT_EQ(*back, Value(map));
}

// In flow context a comma, bracket or brace, a colon at either end, or a trailing "?" could end or
// split an item, so these texts are quoted here, unlike "a,b" outside flow.
TEST(YamlEmitterTest, FlowItemsQuoteFlowIndicators) {
  const std::pair<std::string, std::string> cases[] = {
      {"a,b", "\"a,b\""},
      {"x]", "\"x]\""},
      {"{", "\"{\""},
      {"k:", "\"k:\""},
      {"plain text", "plain text"},
      {"curl \"https://x/api?x=1\"", "\"curl \\\"https://x/api?x=1\\\"\""},
      {"a?", "\"a?\""},
      {":x", "\":x\""}};
  for (const auto& [text, want] : cases) EXPECT_EQ(YamlScalarText(text, true), want) << text;

  // Seq(true) makes a flow sequence written inline in brackets, so the same texts pass through the
  // flow rules inside a real document.
  YamlOut list = YamlOut::Seq(true);
  for (const auto& [text, want] : cases) list.Append(YamlOut::Text(text));
  YamlOut doc = YamlOut::Map();
  doc.Set("list", list);
  auto back = ParseYaml(EmitYaml(doc));
  ASSERT_TRUE(back.ok()) << back.err().Error();
  ASSERT_EQ(back->Find("list")->AsList().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(back->Find("list")->AsList()[i], Value(cases[i].first));
  }
}

// The expected text pins the layout: block collections indent four spaces, a map inside a list
// starts on the dash line, a nested list opens with "- - ", empty collections write as [] and {}
// even when built as block ones, and keys keep the order they were set in. "y" and "n" get quotes
// while "x" stays plain.
TEST(YamlEmitterTest, BlockAndFlowLayout) {
  YamlOut inner = YamlOut::Map();
  inner.Set("name", YamlOut::Text("a"));
  inner.Set("paths", YamlOut::Seq().Append(YamlOut::Text("x")).Append(YamlOut::Text("y")));
  YamlOut doc = YamlOut::Map();
  doc.Set("flow", YamlOut::Seq(true).Append(YamlOut::Text("a")).Append(YamlOut::Int(1)));
  doc.Set("items", YamlOut::Seq().Append(inner).Append(YamlOut::Seq().Append(YamlOut::Text("n"))));
  doc.Set("none", YamlOut::Null());
  doc.Set("emptyList", YamlOut::Seq());
  doc.Set("emptyMap", YamlOut::Map());
  doc.Set("flowMap", YamlOut::Map(true).Set("k", YamlOut::Seq(true).Append(YamlOut::Bool(true))));
  doc.Set("numbers",
          YamlOut::Seq(true).Append(YamlOut::Float(0.5)).Append(YamlOut::Float(100)).Append(YamlOut::Int(-3)));
  EXPECT_EQ(EmitYaml(doc),
            "flow: [a, 1]\n"
            "items:\n"
            "    - name: a\n"
            "      paths:\n"
            "          - x\n"
            "          - \"y\"\n"
            "    - - \"n\"\n"
            "none: null\n"
            "emptyList: []\n"
            "emptyMap: {}\n"
            "flowMap: {k: [true]}\n"
            "numbers: [0.5, 100.0, -3]\n");
}

// A generic Value::Map comes out in sorted key order whatever order the keys were set in; the
// texts "true" and "0.1" are quoted while the bool, numbers and null stay bare, so every type
// survives the read-back.
TEST(YamlEmitterTest, GenericMapsAreSortedAndTypesSurvive) {
  Value::Map map;
  map["zeta"] = Value("true");
  map["alpha"] = Value(true);
  map["mid"] = Value(Value::List{Value(int64_t{1}), Value(2.5), Value()});
  map["text"] = Value("0.1");
  std::string text = EmitYaml(Value(map));
  EXPECT_EQ(text, "alpha: true\nmid:\n    - 1\n    - 2.5\n    - null\ntext: \"0.1\"\nzeta: \"true\"\n");
  auto back = ParseYaml(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, Value(map));
}

// A key stands without "? " only while its written text, quotes included,
// spans at most 1024 UTF-16 units, as JavaScript's readers count it: a
// character above U+FFFF counts two, one of two or three bytes one.
TEST(YamlEmitterTest, AKeyPastTheImplicitLimitInUtf16UnitsIsWrittenExplicit) {
  const std::string astral = "\xf0\x9f\x98\x80";  // U+1F600
  const std::string accented = "\xc3\xa9";        // U+00E9
  const std::string cjk = "\xe4\xb8\x80";         // U+4E00
  const auto Repeat = [](std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string name;
    std::string key;
    bool explicitKey;
  };
  // Worked counts: 513 astral characters take 1026 units and go explicit; 1024 three-byte
  // characters are 3072 bytes but 1024 units and stay implicit; the first mixed key is 300 × 2 +
  // 224 + 200 = 1024 units, the second 300 × 2 + 225 + 200 = 1025.
  const Case cases[] = {
      {"1024 ASCII", Repeat("k", 1024), false},
      {"1025 ASCII", Repeat("k", 1025), true},
      {"1024 of two bytes", Repeat(accented, 1024), false},
      {"1024 of three bytes", Repeat(cjk, 1024), false},
      {"512 astral", Repeat(astral, 512), false},
      {"513 astral", Repeat(astral, 513), true},
      {"1024 astral", Repeat(astral, 1024), true},
      {"mixed, 1024 units", Repeat(astral, 300) + Repeat(cjk, 224) + Repeat("k", 200), false},
      {"mixed, 1025 units", Repeat(astral, 300) + Repeat(accented, 225) + Repeat("k", 200), true},
      // The quotes count: 2 + 1 + 1020 + 1 units, then one more.
      {"quoted, 1024 units", "#" + Repeat(astral, 510) + "k", false},
      {"quoted, 1025 units", "#" + Repeat(astral, 510) + "kk", true},
  };
  for (const auto& c : cases) {
    // Each key is tried in a block map and a flow map, and must read back to the same key and
    // value either way.
    for (const bool flow : {false, true}) {
      SCOPED_TRACE(c.name + (flow ? " (flow)" : " (block)"));
      YamlOut doc = YamlOut::Map(flow);
      doc.Set(c.key, YamlOut::Text("v"));
      const std::string text = EmitYaml(doc);
      EXPECT_EQ(text.starts_with(flow ? "{? " : "? "), c.explicitKey) << text.substr(0, 16);
      auto back = ParseYaml(text);
      ASSERT_TRUE(back.ok()) << back.err().Error();
      ASSERT_NE(back->Find(c.key), nullptr);
      EXPECT_EQ(*back->Find(c.key), Value("v"));
    }
  }
}

// A document that is only a scalar or an empty list is written alone on one line, under the same
// quoting rules as a value.
TEST(YamlEmitterTest, ScalarDocuments) {
  EXPECT_EQ(EmitYaml(YamlOut::Null()), "null\n");
  EXPECT_EQ(EmitYaml(YamlOut::Text("yes")), "\"yes\"\n");
  EXPECT_EQ(EmitYaml(YamlOut::Seq()), "[]\n");
}

// A float carries a point, which older readers need to take it for one.
TEST(YamlEmitterTest, FloatsHaveAPoint) {
  // Whole values gain ".0" and exponent forms keep a mantissa point and an exponent of at least
  // two digits, as 3e-5 becomes 3.0e-05; each spelling must read back as the same double.
  const std::pair<double, std::string> cases[] = {
      {1e21, "1.0e+21\n"}, {-2.5e-7, "-2.5e-07\n"}, {3e-5, "3.0e-05\n"}, {100, "100.0\n"}, {0.25, "0.25\n"}};
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(EmitYaml(YamlOut::Float(value)), want);
    auto back = ParseYaml(want);
    ASSERT_TRUE(back.ok()) << back.err().Error();
    EXPECT_EQ(*back, Value(value)) << want;
  }
}

// The typed values a copy may keep as the user typed them: those that YAML
// 1.1's readers, YAML 1.2's core schema and this program read as one value.
// What the writer spells itself always passes.
TEST(YamlEmitterTest, ScalarsThatReadAlikeInEveryReader) {
  // False marks texts some reader takes differently: yes, off and y are booleans to YAML 1.1
  // readers, 017 is octal to them but decimal to the 1.2 core schema, and 1:20 is a base-60 number
  // to them.
  const std::pair<const char*, bool> cases[] = {
      {"~", true},
      {"null", true},
      {"NULL", true},
      {"true", true},
      {"False", true},
      {"0", true},
      {"-12", true},
      {"+3", true},
      {"0x1F", true},
      {"1.5", true},
      {"1.", true},
      {"-2.5e-07", true},
      {".5", true},
      {"-.inf", true},
      {".NaN", true},
      // Read as another value, or as a text, by some reader.
      {"yes", false},
      {"off", false},
      {"y", false},
      {"017", false},
      {"0o17", false},
      {"0b101", false},
      {"1_000", false},
      {"1e3", false},
      {"1.0e3", false},
      {"-.5", false},
      {"-0x1F", false},
      {"0X1F", false},
      {"1:20", false},
      {"2024-01-02", false},
      {"", false},
      {"text", false},
      {"12345678901234567890", false},
  };
  for (const auto& [text, alike] : cases) {
    EXPECT_EQ(ReadsAlikeEverywhere(text), alike) << text;
    // Passing the check must also mean this program reads the text as a typed value.
    if (alike) {
      EXPECT_FALSE(ResolvePlainScalar(text).IsString()) << text;
    }
  }
  // The writer's own spellings, down to an 18-digit negative integer and negative infinity, must
  // all pass.
  for (const YamlOut& written :
       {YamlOut::Bool(false), YamlOut::Int(-123456789012345678), YamlOut::Float(1e21), YamlOut::Float(-2.5e-7),
        YamlOut::Float(100), YamlOut::Float(-std::numeric_limits<double>::infinity())}) {
    EXPECT_TRUE(ReadsAlikeEverywhere(written.text())) << written.text();
  }
}

}  // namespace
}  // namespace quorvex::support
