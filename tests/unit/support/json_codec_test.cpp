// The one JSON codec on small records of its own: keys in any case, unknown
// keys, nulls, values of the wrong kind with their exact texts, integers
// beyond 32 and 53 bits, nesting, trimming and writing.
#include "support/json_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json_node.h"
#include "support/strings.h"

namespace quorvex::support {
namespace {

// A nested record used both as a single field and as list elements; its schema marks label
// omit-empty, so an empty label is not written.
struct Inner {
  int32_t N = 0;
  std::string Label;
};

// One field of each kind the codec handles: text, bool, 32-bit, 64-bit and unsigned 16-bit
// integers, an optional, a list, a map, a nested record, a list of records, a dynamic Value and a
// text to be trimmed.
struct Outer {
  std::string Name;
  bool Flag = false;
  int32_t Small = 0;
  int64_t Big = 0;
  uint16_t Port = 0;
  std::optional<int32_t> Limit;
  std::vector<std::string> Tags;
  std::map<std::string, std::string> Labels;
  Inner One;
  std::vector<Inner> Many;
  Value Any;
  std::string Trimmed;
};

}  // namespace
}  // namespace quorvex::support

namespace quorvex::support::schema {

// Gives the codec the record name used in error texts and each field with its JSON key and flags;
// the function-local static array keeps the returned span valid.
template <>
struct RecordSchema<Inner> {
  static std::string_view Name() { return "Inner"; }
  static std::span<const FieldDesc> Fields() {
    static constexpr FieldDesc kFields[] = {JsonField<&Inner::N>("n"), JsonField<&Inner::Label>("label", kOmitEmpty)};
    return kFields;
  }
};

// Fields are written in this order; Name() supplies the "Outer" in error texts such as
// "Outer.small".
template <>
struct RecordSchema<Outer> {
  static std::string_view Name() { return "Outer"; }
  static std::span<const FieldDesc> Fields() {
    static constexpr FieldDesc kFields[] = {
        JsonField<&Outer::Name>("name"),
        JsonField<&Outer::Flag>("flag"),
        JsonField<&Outer::Small>("small"),
        JsonField<&Outer::Big>("big"),
        JsonField<&Outer::Port>("port"),
        JsonField<&Outer::Limit>("limit", kOmitEmpty),
        JsonField<&Outer::Tags>("tags"),
        JsonField<&Outer::Labels>("labels", kOmitEmpty),
        JsonField<&Outer::One>("one"),
        JsonField<&Outer::Many>("many", kOmitEmpty),
        JsonField<&Outer::Any>("any", kOmitEmpty),
        JsonField<&Outer::Trimmed>("trimmed", kTrimSpace | kOmitEmpty),
    };
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::support {
namespace {

// A record with every field set, so that a null or an absent key shows.
Outer Filled() {
  // Every field is set away from its default, so a test can see whether a null or absent key
  // changed it.
  Outer o;
  o.Name = "old";
  o.Flag = true;
  o.Small = 7;
  o.Big = 8;
  o.Port = 9;
  o.Limit = 10;
  o.Tags = {"t"};
  o.Labels = {{"k", "v"}};
  o.One = {11, "l"};
  o.Many = {{12, ""}};
  o.Any = Value("x");
  o.Trimmed = "t";
  return o;
}

// Field keys match in any case and the last duplicate wins, so "Name" overrides "NAME"; unknown
// keys are skipped however deeply they nest.
TEST(JsonCodecTest, KeysMatchInAnyCaseTheLaterWinsAndUnknownKeysAreIgnored) {
  Outer o;
  ASSERT_FALSE(FromServiceJson(R"({"NAME": "first", "unknown": {"deep": [1, {"x": null}]}, "Name": "second",
                            "One": {"N": 3, "LABEL": "lbl", "extra": true}, "mAnY": [{"n": 1}, {"N": 2}]})",
                               o));
  EXPECT_EQ(o.Name, "second");
  EXPECT_EQ(o.One.N, 3);
  EXPECT_EQ(o.One.Label, "lbl");
  ASSERT_EQ(o.Many.size(), 2u);
  EXPECT_EQ(o.Many[1].N, 2);
  // Keys of a map are data, not field names: their case stays.
  ASSERT_FALSE(FromServiceJson(R"({"labels": {"Key": "a", "key": "b"}})", o));
  EXPECT_EQ(o.Labels, (std::map<std::string, std::string>{{"Key", "a"}, {"key", "b"}}));
}

// A null leaves text, bool, integer and nested record fields as they were, but resets optional,
// list, map and Value fields to empty or null.
TEST(JsonCodecTest, NullLeavesScalarsAndRecordsAndEmptiesTheRest) {
  Outer o = Filled();
  ASSERT_FALSE(FromServiceJson(R"({"name": null, "flag": null, "small": null, "big": null, "port": null, "one": null,
                            "trimmed": null, "limit": null, "tags": null, "labels": null, "many": null, "any": null})",
                               o));
  EXPECT_EQ(o.Name, "old");
  EXPECT_TRUE(o.Flag);
  EXPECT_EQ(o.Small, 7);
  EXPECT_EQ(o.Big, 8);
  EXPECT_EQ(o.Port, 9);
  EXPECT_EQ(o.One.N, 11);
  EXPECT_EQ(o.Trimmed, "t");
  EXPECT_FALSE(o.Limit.has_value());
  EXPECT_TRUE(o.Tags.empty());
  EXPECT_TRUE(o.Labels.empty());
  EXPECT_TRUE(o.Many.empty());
  EXPECT_TRUE(o.Any.IsNull());

  // A null document and an empty object change nothing.
  for (const char* doc : {"null", "{}"}) {
    Outer same = Filled();
    ASSERT_FALSE(FromServiceJson(doc, same)) << doc;
    EXPECT_EQ(same.Name, "old") << doc;
    EXPECT_EQ(same.Tags.size(), 1u) << doc;
  }
}

// Errors name the JSON kind, Record.key and target type; integers of every width report "int",
// lists "[]T" and maps "map[string]T".
TEST(JsonCodecTest, WrongKindsFailWithTheOneTextAndLeaveTheRecordAlone) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {R"({"name": 5})", "json: cannot unmarshal number into field Outer.name of type string"},
      {R"({"name": true})", "json: cannot unmarshal bool into field Outer.name of type string"},
      {R"({"flag": "true"})", "json: cannot unmarshal string into field Outer.flag of type bool"},
      {R"({"flag": 1})", "json: cannot unmarshal number into field Outer.flag of type bool"},
      {R"({"small": 1.5})", "json: cannot unmarshal number into field Outer.small of type int"},
      {R"({"small": "5"})", "json: cannot unmarshal string into field Outer.small of type int"},
      {R"({"small": 2147483648})", "json: cannot unmarshal number into field Outer.small of type int"},
      {R"({"small": -2147483649})", "json: cannot unmarshal number into field Outer.small of type int"},
      {R"({"big": 9223372036854775808})", "json: cannot unmarshal number into field Outer.big of type int"},
      {R"({"big": 1e3})", "json: cannot unmarshal number into field Outer.big of type int"},
      {R"({"port": 65536})", "json: cannot unmarshal number into field Outer.port of type int"},
      {R"({"port": -1})", "json: cannot unmarshal number into field Outer.port of type int"},
      {R"({"limit": "x"})", "json: cannot unmarshal string into field Outer.limit of type int"},
      {R"({"tags": "a"})", "json: cannot unmarshal string into field Outer.tags of type []string"},
      {R"({"tags": ["a", 1]})", "json: cannot unmarshal number into field Outer.tags of type string"},
      {R"({"labels": []})", "json: cannot unmarshal array into field Outer.labels of type map[string]string"},
      {R"({"labels": {"k": {}}})", "json: cannot unmarshal object into field Outer.labels of type string"},
      {R"({"one": 5})", "json: cannot unmarshal number into field Outer.one of type Inner"},
      // The innermost record names the field.
      {R"({"one": {"n": "3"}})", "json: cannot unmarshal string into field Inner.n of type int"},
      {R"({"many": [{"n": 1}, {"label": 2}]})", "json: cannot unmarshal number into field Inner.label of type string"},
      {R"([1, 2])", "json: cannot unmarshal array of type Outer"},
      {R"("text")", "json: cannot unmarshal string of type Outer"},
      // Fields read before the failure are not kept either.
      {R"({"name": "new", "tags": ["u"], "one": {"n": 1}, "small": "x"})",
       "json: cannot unmarshal string into field Outer.small of type int"},
  };
  // Each case starts from Filled and checks Name, Tags and One.N afterwards: a failure leaves the
  // record as it was, even when valid fields came before the bad one.
  for (const auto& c : cases) {
    Outer o = Filled();
    error err = FromServiceJson(c.json, o);
    ASSERT_TRUE(err) << c.json;
    EXPECT_EQ(err.Error(), c.want) << c.json;
    EXPECT_EQ(o.Name, "old") << c.json;
    EXPECT_EQ(o.Tags, (std::vector<std::string>{"t"})) << c.json;
    EXPECT_EQ(o.One.N, 11) << c.json;
  }
}

TEST(JsonCodecTest, IntegersBeyond32And53BitsStayExact) {
  Outer o;
  // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992, so the exact
  // value shows that integers are not read through double.
  ASSERT_FALSE(FromServiceJson(R"({"small": -2147483648, "big": 9007199254740993, "port": 65535,
                            "any": {"n": 9223372036854775807, "m": -9223372036854775808}})",
                               o));
  EXPECT_EQ(o.Small, INT32_MIN);
  EXPECT_EQ(o.Big, int64_t{9007199254740993});
  EXPECT_EQ(o.Port, 65535);
  EXPECT_EQ(o.Any.Find("n")->AsInt(), INT64_MAX);
  EXPECT_EQ(o.Any.Find("m")->AsInt(), INT64_MIN);
  // 3000000000 is above the int32 range but fits int64.
  ASSERT_FALSE(FromServiceJson(R"({"big": 3000000000})", o));
  EXPECT_EQ(o.Big, int64_t{3000000000});
  ASSERT_FALSE(FromServiceJson(R"({"big": -9223372036854775808})", o));
  EXPECT_EQ(o.Big, INT64_MIN);

  // A dynamic value takes any number: integers exact, beyond int64 a float.
  Value v;
  // In a dynamic Value, integers within int64 stay exact. 18446744073709551615 is beyond int64, so
  // it becomes a float and is written in exponent form. -0 is written as 0.
  ASSERT_FALSE(FromServiceJson(R"([9007199254740993, 18446744073709551615, 1.5, -0])", v));
  EXPECT_EQ(v.AsList()[0], Value(int64_t{9007199254740993}));
  EXPECT_TRUE(v.AsList()[1].IsFloat());
  EXPECT_EQ(v.AsList()[2], Value(1.5));
  EXPECT_EQ(ToJson(v), "[9007199254740993,1.8446744073709552e+19,1.5,0]");
}

// kTrimSpace strips Unicode white space at both ends, such as the no-break, ideographic and thin
// spaces and the line separator, but keeps inner spaces; an all-blank text becomes empty.
TEST(JsonCodecTest, TrimmedTextsLoseUnicodeWhiteSpace) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(" 1.0.0 ")", "1.0.0"},
      {R"("\t1.2\u00a0")", "1.2"},
      {R"("\u3000v2.0.0\r\n")", "v2.0.0"},
      {R"("\u2009a b\u2028")", "a b"},
      {R"("  ")", ""},
  };
  for (const auto& [text, want] : cases) {
    Outer o;
    ASSERT_FALSE(FromServiceJson(std::string(R"({"trimmed": )") + text + "}", o)) << text;
    EXPECT_EQ(o.Trimmed, want) << text;
  }
}

TEST(JsonCodecTest, SyntaxErrorsAreValues) {
  // A cut-off object, non-JSON text, empty input and text after a valid object each give an error
  // beginning "invalid JSON: ".
  for (const char* doc : {"{\"a\": ", "not json", "", "{\"name\": \"x\"} trailing"}) {
    Outer o;
    error err = FromServiceJson(doc, o);
    ASSERT_TRUE(err) << doc;
    EXPECT_EQ(err.Error().rfind("invalid JSON: ", 0), 0u) << err.Error();
  }
}

TEST(JsonCodecTest, WritesFieldsInOrderAndLeavesOutEmpties) {
  Outer o;
  // A default Outer writes only the fields without kOmitEmpty, in schema order; Inner's empty
  // label is left out as well.
  EXPECT_EQ(ToJson(o), R"({"name":"","flag":false,"small":0,"big":0,"port":0,"tags":[],"one":{"n":0}})");
  o = Filled();
  // The expected output lists a before z, although z was given first.
  o.Any = Value(Value::Map{{"z", Value(1)}, {"a", Value(nullptr)}});
  EXPECT_EQ(ToJson(o),
            R"({"name":"old","flag":true,"small":7,"big":8,"port":9,"limit":10,"tags":["t"],"labels":{"k":"v"},)"
            R"("one":{"n":11,"label":"l"},"many":[{"n":12}],"any":{"a":null,"z":1},"trimmed":"t"})");
  // The second argument indents each level by that many spaces.
  EXPECT_EQ(ToJson(Value(Value::Map{{"k", Value(1)}}), 4), "{\n    \"k\": 1\n}");
  // A text that is not UTF-8 is written with a replacement character, not a failure.
  EXPECT_EQ(ToJson(std::string("a\xff")), "\"a\xef\xbf\xbd\"");
}

// A text written as JSON holds no character that drives or reorders a
// console raw, in its values and its names alike; a reader gets the same
// text back. Other characters beyond ASCII stay as they are.
TEST(JsonCodecTest, ControlAndFormatCharactersAreWrittenAsEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"esc\x1b[2J bell\x07 del\x7f", R"("esc\u001b[2J bell\u0007 del\u007f")"},
      {"csi\xc2\x9b nel\xc2\x85", R"("csi\u009b nel\u0085")"},
      {"rlo\xe2\x80\xaetxt.exe lri\xe2\x81\xa6 pdi\xe2\x81\xa9", R"("rlo\u202etxt.exe lri\u2066 pdi\u2069")"},
      {"ls\xe2\x80\xa8 ps\xe2\x80\xa9", R"("ls\u2028 ps\u2029")"},
      {"zw\xe2\x80\x8b bom\xef\xbb\xbf tag\xf3\xa0\x81\x81", R"("zw\u200b bom\ufeff tag\udb40\udc41")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
  };
  // Each text is checked three ways: as a bare JSON string, as both key and value of an indented
  // map, and read back from its escaped form.
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(ToJson(text), want);
    EXPECT_EQ(ToJson(Value(Value::Map{{text, Value(text)}}), 4), "{\n    " + want + ": " + want + "\n}");
    std::string back;
    // Reading into a std::string takes the top-level JSON string, so the escapes, surrogate pairs
    // included, must decode to the original bytes.
    ASSERT_FALSE(FromServiceJson(want, back)) << want;
    EXPECT_EQ(back, text);
  }
}

// FindMemberFold keeps the last key equal to the name in any case, "USER" after "User"; a missing
// name or a non-object gives nullptr. EqualFold ignores case but still requires equal length.
TEST(JsonNodeTest, FindMemberFoldTakesTheLastMatchInAnyCase) {
  auto obj = nlohmann::ordered_json::parse(R"({"User": "a", "other": 1, "USER": "b"})");
  const nlohmann::ordered_json* found = FindMemberFold(obj, "user");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, "b");
  EXPECT_EQ(FindMemberFold(obj, "nobody"), nullptr);
  EXPECT_EQ(FindMemberFold(nlohmann::ordered_json::array(), "user"), nullptr);
  EXPECT_TRUE(EqualFold("digestSASURL", "DigestSasUrl"));
  EXPECT_FALSE(EqualFold("user", "users"));
}

}  // namespace
}  // namespace quorvex::support
