// The YAML codec and the record schema on a small record of its own: one
// field table drives YAML and JSON, with per-format keys, omitted empties,
// flow lists, inherited fields, a YAML map that takes every other key and a
// field that only JSON carries.
#include <gtest/gtest.h>

#include "support/yaml_codec.h"

namespace quorvex::support::schema {

// Sample inherits Shared, so &Sample::Shared has type std::string Base::*; the table passes Sample
// explicitly as the record type.
struct Base {
  std::string Shared;
};

struct Sample : Base {
  std::string Name;
  std::vector<std::string> Tags;
  std::optional<int> Limit;
  bool Enabled = false;
  std::map<std::string, Value> Extra;
  std::string Token;
};

template <>
struct RecordSchema<Sample> {
  static std::string_view Name() { return "Sample"; }
  static std::span<const FieldDesc> Fields() {
    // Each entry gives the YAML key, then the JSON key, then flags. kOmitEmptyYaml and
    // kOmitEmptyJson omit an empty value in one format only. kRestYaml sends unknown YAML keys to
    // Extra, and JsonField is absent from YAML.
    static const FieldDesc kFields[] = {
        Field<&Sample::Name>("name", "Name"),
        Field<&Sample::Shared, Sample>("shared", "shared", kOmitEmpty),
        Field<&Sample::Tags>("tags", "tags", kOmitEmptyYaml | kFlow),
        Field<&Sample::Limit>("limit", "limit", kOmitEmptyJson),
        Field<&Sample::Enabled>("enabled", "enabled", kOmitEmpty),
        Field<&Sample::Extra>("", "Extra", kRestYaml),
        JsonField<&Sample::Token>("token", kOmitEmpty),
    };
    return kFields;
  }
};

namespace {

TEST(RecordSchemaTest, OneTableDrivesBothFormats) {
  Sample s;
  s.Name = "sam";
  s.Tags = {"a", "true"};
  s.Limit = 0;
  s.Extra["zed"] = Value(1);
  s.Extra["alpha"] = Value("x");
  // "true" is quoted so it reads back as text. Limit 0 is written because only an unset optional
  // counts as empty. Extra's keys stand inline in YAML and nested in JSON, sorted.
  EXPECT_EQ(ToYaml(s), "name: sam\ntags: [a, \"true\"]\nlimit: 0\nalpha: x\nzed: 1\n");
  EXPECT_EQ(ToJson(s), R"({"Name":"sam","tags":["a","true"],"limit":0,"Extra":{"alpha":"x","zed":1}})");

  Sample empty;
  // Name has no omit flag, so YAML writes it quoted. Limit is omitted from JSON only, so YAML
  // writes null, while JSON keeps the empty tags and Extra.
  EXPECT_EQ(ToYaml(empty), "name: \"\"\nlimit: null\n");
  EXPECT_EQ(ToJson(empty), R"({"Name":"","tags":[],"Extra":{}})");
}

TEST(RecordSchemaTest, YamlRestTakesEveryOtherKey) {
  Sample s;
  // Success is a falsy result. Unknown keys land in Extra, "yes" stays text rather than a boolean,
  // and [1] becomes a list of int64.
  ASSERT_FALSE(FromYaml("name: n\nshared: s\nlimit: 3\nother: [1]\nmore: yes\n", s));
  EXPECT_EQ(s.Shared, "s");
  EXPECT_EQ(s.Limit, 3);
  EXPECT_EQ(s.Extra.size(), 2u);
  EXPECT_EQ(s.Extra.at("more"), Value("yes"));
  EXPECT_EQ(s.Extra.at("other"), Value(Value::List{Value(int64_t{1})}));
}

TEST(RecordSchemaTest, JsonMatchesAnyCaseAndTheLaterKeyWins) {
  Sample s;
  // JSON keys match any case and the later "NAME" overrides "name". A null leaves Limit unset, and
  // an unknown key is dropped.
  ASSERT_FALSE(FromServiceJson(R"({"name": "first", "NAME": "second", "SHARED": "s", "Limit": null,
                                "extra": {"k": true}, "unknown": 1})",
                               s));
  EXPECT_EQ(s.Name, "second");
  EXPECT_EQ(s.Shared, "s");
  EXPECT_FALSE(s.Limit.has_value());
  EXPECT_EQ(s.Extra.at("k"), Value(true));
}

TEST(RecordSchemaTest, FieldsThatOnlyJsonCarriesAreNotPartOfYaml) {
  Sample s;
  // token is unknown to YAML, so it goes to Extra instead of Token.
  ASSERT_FALSE(FromYaml("name: sam\ntoken: t\n", s));
  EXPECT_EQ(s.Token, "");
  EXPECT_EQ(s.Extra.at("token"), Value("t"));
  s.Extra.clear();
  s.Token = "secret";
  EXPECT_EQ(ToYaml(s), "name: sam\nlimit: null\n");
  EXPECT_EQ(ToJson(s), R"({"Name":"sam","tags":[],"Extra":{},"token":"secret"})");
  ASSERT_FALSE(FromServiceJson(R"({"TOKEN": "u"})", s));
  EXPECT_EQ(s.Token, "u");
}

TEST(RecordSchemaTest, TypeErrorsNameTheFieldAndTheLine) {
  Sample s;
  // JSON errors name the record and field; YAML errors name the line, and 99999999999 exceeds int.
  EXPECT_EQ(FromServiceJson(R"({"tags": [1]})", s).Error(),
            "json: cannot unmarshal number into field Sample.tags of type string");
  EXPECT_EQ(FromYaml("name: n\nenabled: 2\n", s).Error(),
            "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!int `2` into bool");
  EXPECT_EQ(FromYaml("limit: 99999999999\n", s).Error(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `99999999999` into int");
}

}  // namespace
}  // namespace quorvex::support::schema
