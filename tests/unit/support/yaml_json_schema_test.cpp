// The record-schema mechanism on a small record of its own: one field table
// drives YAML and JSON, with per-format keys, omitted empties, flow lists,
// inherited fields and a YAML map that takes every other key.
#include <gtest/gtest.h>

#include "support/yaml_json_schema.h"

namespace quorvex::support::schema {

// Shared is inherited, which is why its Field entry names Sample as the record type.
struct Base {
  std::string Shared;
};

struct Sample : Base {
  std::string Name;
  std::vector<std::string> Tags;
  std::optional<int> Limit;
  bool Enabled = false;
  std::map<std::string, AnyValue> Extra;
};

template <>
struct RecordSchema<Sample> {
  static std::string_view Name() { return "Sample"; }
  static std::span<const FieldDesc> Fields() {
    // Each entry gives the member, its YAML key, its JSON key and flags, and both formats write in
    // table order. kOmitEmpty drops an empty value in both formats, kOmitEmptyYaml and
    // kOmitEmptyJson in one only, and kRestYaml with an empty YAML key spreads the map's entries
    // into the record's own YAML mapping while JSON keeps them under "Extra".
    static const FieldDesc kFields[] = {
        Field<&Sample::Name>("name", "Name"),
        Field<&Sample::Shared, Sample>("shared", "shared", kOmitEmpty),
        Field<&Sample::Tags>("tags", "tags", kOmitEmptyYaml | kFlow),
        Field<&Sample::Limit>("limit", "limit", kOmitEmptyJson),
        Field<&Sample::Enabled>("enabled", "enabled", kOmitEmpty),
        Field<&Sample::Extra>("", "Extra", kRestYaml),
    };
    return kFields;
  }
};

namespace {

DecodeContext NoEnv() { return DecodeContext{}; }

TEST(YamlJsonSchemaTest, OneTableDrivesBothFormats) {
  Sample s;
  s.Name = "sam";
  s.Tags = {"a", "true"};
  s.Limit = 0;
  s.Extra["zed"] = AnyValue(1);
  s.Extra["alpha"] = AnyValue("x");
  // Limit holds 0 and is still written, so only a missing optional counts as empty; Extra's
  // entries follow the fields in sorted order, and the text "true" in the flow list is quoted.
  EXPECT_EQ(ToYamlText(s), "name: sam\ntags: [a, \"true\"]\nlimit: 0\nalpha: x\nzed: 1\n");
  EXPECT_EQ(ToJsonText(s), R"({"Name":"sam","tags":["a","true"],"limit":0,"Extra":{"alpha":"x","zed":1}})");

  Sample empty;
  EXPECT_EQ(ToYamlText(empty), "name: \"\"\nlimit: null\n");
  EXPECT_EQ(ToJsonText(empty), R"({"Name":"","tags":[],"Extra":{}})");
}

TEST(YamlJsonSchemaTest, YamlRestTakesEveryOtherKey) {
  Sample s;
  // Success returns a false value. Keys absent from the table, other and more, land in Extra, and
  // yes stays a text.
  ASSERT_FALSE(FromYamlText("name: n\nshared: s\nlimit: 3\nother: [1]\nmore: yes\n", s, NoEnv()));
  EXPECT_EQ(s.Shared, "s");
  EXPECT_EQ(s.Limit, 3);
  EXPECT_EQ(s.Extra.size(), 2u);
  EXPECT_EQ(s.Extra.at("more"), AnyValue("yes"));
  EXPECT_EQ(s.Extra.at("other"), AnyValue(AnyValue::List{AnyValue(int64_t{1})}));
}

// JSON keys match the table's JSON keys in any case, so name and NAME both fill Name with the
// later winning; null empties Limit, and the unknown key raises no error.
TEST(YamlJsonSchemaTest, JsonMatchesAnyCaseAndTheLaterKeyWins) {
  Sample s;
  ASSERT_FALSE(FromJsonText(R"({"name": "first", "NAME": "second", "SHARED": "s", "Limit": null,
                                "extra": {"k": true}, "unknown": 1})",
                            s, NoEnv()));
  EXPECT_EQ(s.Name, "second");
  EXPECT_EQ(s.Shared, "s");
  EXPECT_FALSE(s.Limit.has_value());
  EXPECT_EQ(s.Extra.at("k"), AnyValue(true));
}

TEST(YamlJsonSchemaTest, TypeErrorsNameTheFieldAndTheLine) {
  Sample s;
  EXPECT_EQ(FromJsonText(R"({"tags": [1]})", s, NoEnv()).Error(),
            "json: cannot unmarshal number into field Sample.tags of type string");
  EXPECT_EQ(FromYamlText("name: n\nenabled: 2\n", s, NoEnv()).Error(),
            "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!int `2` into bool");
  EXPECT_EQ(FromYamlText("limit: 99999999999\n", s, NoEnv()).Error(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `99999999999` into int");
}

}  // namespace
}  // namespace quorvex::support::schema
