// Decoders of the value types: literal, `${NAME}` reference, bare reference,
// wrong shape and null, each with its result or its exact error text.
#include <gtest/gtest.h>

#include "jobfile/models/yaml_schema.h"
#include "models_test_support.h"

namespace quorvex::models {
namespace {

// A single static environment shared by every decoder test here, built on first use.
const support::DecodeContext& Env() {
  static const support::DecodeContext options =
      WithEnv({{"ON", "True"}, {"OFF", "0"}, {"EMPTY", ""}, {"WORD", "maybe"}});
  return options;
}

struct BoolCase {
  std::string input;
  bool want;
  std::string wantErr;  // empty: no error
};

// When an error is expected, only its text is compared; the value is not checked.
void ExpectDecoded(const BoolCase& c, const support::error& err, const SafeBool& value) {
  if (!c.wantErr.empty()) {
    EXPECT_EQ(err.Error(), c.wantErr) << c.input;
    return;
  }
  EXPECT_FALSE(err) << c.input << ": " << err.Error();
  EXPECT_EQ(value.Value, c.want) << c.input;
}

// Accepted: true/false in several spellings, 1, T, quoted text, and references that resolve to a
// boolean. An unset or empty variable gives false. "yes" and "$ON" without braces fail. A
// non-boolean variable's error names the variable but not its value.
TEST(SafeBoolTest, YamlDecoder) {
  const BoolCase cases[] = {
      {"true", true, ""},
      {"False", false, ""},
      {"1", true, ""},
      {"T", true, ""},
      {"\"true\"", true, ""},
      {"${ON}", true, ""},
      {"${OFF}", false, ""},
      {"x-${ON}-y", true, ""},
      {"${UNSET}", false, ""},  // unset is false in YAML
      {"${EMPTY}", false, ""},
      // The variable is named, its value (which may be a secret) never.
      {"${WORD}", false, "cannot parse the value of environment variable WORD as a boolean"},
      {"yes", false, "cannot parse \"yes\" as a boolean"},
      {"$ON", false, "cannot parse \"$ON\" as a boolean"},
      {"[true]", false, "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
      {"~", true, ""},  // a null keeps the value
  };
  for (const auto& c : cases) {
    // Each case starts at true, so a false result shows the decoder wrote it, and `~` shows that a
    // null keeps it.
    SafeBool value{.Value = true};
    ExpectDecoded(c, FromYaml(c.input, value, Env()), value);
  }
}

// The JSON rules are stricter than the YAML ones: null and 1.5 fail, and an unset or empty
// variable is an error instead of false. Errors quote the raw text.
TEST(SafeBoolTest, JsonDecoder) {
  const BoolCase cases[] = {
      {"true", true, ""},
      {"\"true\"", true, ""},
      {"\"F\"", false, ""},
      {"1", true, ""},
      {"\"${ON}\"", true, ""},
      {"\"yes\"", false, "invalid boolean value: yes"},
      // The raw text keeps a string's escapes: only the outer quotes go.
      {R"("\"true\"")", false, R"(invalid boolean value: \"true\)"},
      {"1.5", false, "invalid boolean value: 1.5"},
      {"null", false, "invalid boolean value: null"},
      {"\"${UNSET}\"", false, "environment variable UNSET is not set"},
      {"\"${EMPTY}\"", false, "environment variable EMPTY is not set"},
      {"\"${WORD}\"", false, "failed to parse boolean from environment variable WORD: the value is not a boolean"},
  };
  for (const auto& c : cases) {
    SafeBool value;
    ExpectDecoded(c, FromServiceJson(c.input, value, Env()), value);
  }
}

struct RefCase {
  std::string input;
  std::string wantType;
  support::Value wantValue;
  std::string wantErr;
};

// A failed decode stops here; otherwise both Type and Value must match.
void ExpectDecoded(const RefCase& c, const support::error& err, const ReferenceBool& value) {
  if (!c.wantErr.empty()) {
    EXPECT_EQ(err.Error(), c.wantErr) << c.input;
    return;
  }
  ASSERT_FALSE(err) << c.input << ": " << err.Error();
  EXPECT_EQ(value.Type, c.wantType) << c.input;
  EXPECT_EQ(value.Value, c.wantValue) << c.input;
}

// A full `${NAME}` must resolve to a boolean, otherwise it fails as not found, even when set. Text
// holding `$` but no complete `${...}` is kept, with Type "string". `~`, `null` and even quoted
// "null" reset Type and Value to empty.
TEST(ReferenceBoolTest, YamlDecoder) {
  const RefCase cases[] = {
      {"true", "bool", true, ""},
      {"f", "bool", false, ""},
      {"${ON}", "bool", true, ""},
      {"${OFF}", "bool", false, ""},
      {"${UNSET}", "", {}, "no environment variable found for UNSET"},
      {"${EMPTY}", "", {}, "no environment variable found for EMPTY"},
      {"${WORD}", "", {}, "no environment variable found for WORD"},
      {"$tunnelFlag", "string", "$tunnelFlag", ""},
      {"${matrix.os", "string", "${matrix.os", ""},
      {"abc$", "string", "abc$", ""},
      {"maybe", "", {}, "cannot parse \"maybe\" as a boolean"},
      {"~", "", {}, ""},
      {"null", "", {}, ""},
      {"\"null\"", "", {}, ""},
      {"{a: 1}", "", {}, "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!map into string"},
  };
  for (const auto& c : cases) {
    ReferenceBool value;
    // Starting from true shows that the null cases really reset the value.
    value.SetValue(true);
    ExpectDecoded(c, FromYaml(c.input, value, Env()), value);
  }
}

// A JSON number is rejected as unparseable. A string keeps its inner escapes, so only the outer
// quotes are removed.
TEST(ReferenceBoolTest, JsonDecoder) {
  const RefCase cases[] = {
      {"true", "bool", true, ""},
      {"\"False\"", "bool", false, ""},
      {"\"${ON}\"", "bool", true, ""},
      {"\"$name\"", "string", "$name", ""},
      {"null", "", {}, ""},
      {"\"${UNSET}\"", "", {}, "no environment variable found for UNSET"},
      {"5", "", {}, "cannot parse \"5\" as a boolean"},
      {R"("\"$x\"")", "string", R"(\"$x\)", ""},
  };
  for (const auto& c : cases) {
    ReferenceBool value;
    ExpectDecoded(c, FromServiceJson(c.input, value, Env()), value);
  }
}

// A boolean is written as quoted text in YAML and as a literal in JSON. A value never set is null
// in both.
TEST(ReferenceBoolTest, EncodesBooleansAsQuotedTextInYamlAndLiteralsInJson) {
  ReferenceBool yes;
  yes.SetValue(true);
  ReferenceBool ref;
  ref.SetValue("$flag");
  ReferenceBool none;
  EXPECT_EQ(ToYaml(yes), "\"true\"\n");
  EXPECT_EQ(ToYaml(ref), "$flag\n");
  EXPECT_EQ(ToYaml(none), "null\n");
  EXPECT_EQ(ToJson(yes), "true");
  EXPECT_EQ(ToJson(ref), "\"$flag\"");
  EXPECT_EQ(ToJson(none), "null");
}

// GetBoolValue is true only when Type is "bool" and the value is true. The text "true" gives
// false.
TEST(ReferenceBoolTest, AccessorsFollowTheType) {
  ReferenceBool value;
  EXPECT_FALSE(value.GetBoolValue());
  EXPECT_EQ(value.SetValue(true).Type, "bool");
  EXPECT_TRUE(value.GetBoolValue());
  EXPECT_EQ(value.SetValue("true").Type, "string");
  EXPECT_FALSE(value.GetBoolValue());
}

// The reference is resolved while decoding, so the YAML written back holds "true", not `${ON}`.
TEST(ReferenceBoolTest, TunnelInTheJobFile) {
  ZentrailYamlConfig cfg;
  ASSERT_FALSE(FromYaml("tunnel: ${ON}\n", cfg, Env()));
  EXPECT_TRUE(cfg.Tunnel.GetBoolValue());
  EXPECT_NE(ToYaml(cfg).find("\ntunnel: \"true\"\n"), std::string::npos);

  ZentrailYamlConfig nulled;
  ASSERT_FALSE(FromYaml("tunnel: null\nappium:\n", nulled, Env()));
  // A null tunnel leaves Type empty and the key is dropped on output, while an appium key with no
  // value is written as null.
  EXPECT_TRUE(nulled.Tunnel.Type.empty());
  std::string out = ToYaml(nulled);
  EXPECT_EQ(out.find("tunnel:"), std::string::npos);  // omitted when empty
  EXPECT_NE(out.find("\nappium: null\n"), std::string::npos);

  ZentrailYamlConfig failing;
  // Inside a record the error names the key and its line.
  EXPECT_EQ(FromYaml("version: \"0.2\"\ntunnel: ${UNSET}\n", failing, Env()).Error(),
            "yaml: line 2: tunnel: no environment variable found for UNSET");
}

struct GlobalCase {
  std::string yaml;
  std::string wantMode;
  TextList wantCommands;
  std::string wantRunson;
};

// Decoding replaces the whole record, so the preset Shell is cleared. local.commands override the
// top-level commands and set mode to local, but an empty `local` map does not. Values of the wrong
// kind leave fields empty, without an error.
TEST(AltGlobalPreTest, MappingShapes) {
  const GlobalCase cases[] = {
      {"mode: remote\nlocal:\n  commands: [a, b]\ncommands: [x]\n", "local", {"a", "b"}, ""},
      {"mode: remote\ncommands: [a]\nrunson: linux\n", "remote", {"a"}, "linux"},
      {"mode: remote\nlocal: {}\ncommands: [x]\n", "remote", {}, ""},
      {"mode: 5\ncommands: a\nrunson: true\n", "", {}, ""},
  };
  for (const auto& c : cases) {
    AltGlobalPre pre;
    pre.Shell = "bash";  // replaced as a whole
    auto err = FromYaml(c.yaml, pre, Env());
    ASSERT_FALSE(err) << c.yaml << err.Error();
    EXPECT_EQ(pre.Mode, c.wantMode) << c.yaml;
    EXPECT_EQ(pre.Commands, c.wantCommands) << c.yaml;
    EXPECT_EQ(pre.Runson, c.wantRunson) << c.yaml;
    EXPECT_EQ(pre.Shell, "") << c.yaml;
  }
}

// Only type, location and cache are read here. The other GlobalPre keys stay at their defaults.
TEST(AltGlobalPreTest, ReadsOnlyItsKnownKeys) {
  AltGlobalPre pre;
  ASSERT_FALSE(
      FromYaml("type: db\nlocation: here\ncache: true\nshell: sh\nmaxRetries: 3\ncompleted: true\n"
               "workingDirectory: w\n",
               pre, Env()));
  EXPECT_EQ(pre.Type, "db");
  EXPECT_EQ(pre.Location, "here");
  EXPECT_TRUE(pre.Cache);
  EXPECT_EQ(pre.Shell, "");
  EXPECT_EQ(pre.MaxRetries, 0);
  EXPECT_FALSE(pre.Completed);
  EXPECT_EQ(pre.WorkingDirectory, "");
}

// A top-level list is rejected under the name BeforeAll. A map inside the command list fails at
// its own line.
TEST(AltGlobalPreTest, WrongShapesFail) {
  AltGlobalPre pre;
  EXPECT_EQ(FromYaml("[a, b]", pre, Env()).Error(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into BeforeAll");
  EXPECT_EQ(FromYaml("local:\n  commands: [a, {b: c}]\n", pre, Env()).Error(),
            "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!map into string");
}

// AltGlobalPost follows the same rule: local commands win and force mode to local, runson is kept,
// and shell and completed are not read.
TEST(AltGlobalPostTest, LocalCommandsWinAndOtherFieldsStayEmpty) {
  AltGlobalPost post;
  ASSERT_FALSE(
      FromYaml("mode: remote\nlocal:\n  commands: [c]\nrunson: win\nshell: sh\ncompleted: true\n", post, Env()));
  EXPECT_EQ(post.Mode, "local");
  EXPECT_EQ(post.Commands, TextList{"c"});
  EXPECT_EQ(post.Runson, "win");
  EXPECT_EQ(post.Shell, "");
  EXPECT_FALSE(post.Completed);
}

// A single mapping is read as a one-item list, and a sequence as a list. A scalar fails. The
// version 18 is kept as the text "18".
TEST(OneOrManyTest, RuntimesAndPartialReports) {
  Runtimes one;
  ASSERT_FALSE(FromYaml("language: node\nversion: 18\n", one, Env()));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Version, "18");

  Runtimes many;
  ASSERT_FALSE(FromYaml("- language: node\n- language: java\n", many, Env()));
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(many[1].Language, "java");

  Runtimes bad;
  EXPECT_EQ(FromYaml("node", bad, Env()).Error(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `node` into Runtime");

  // PartialReportsArray follows the same single-or-list rule.
  PartialReportsArray reports;
  ASSERT_FALSE(FromYaml("type: json\nlocation: out/\n", reports, Env()));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Location, "out/");
}

// A string or a list of strings is accepted. A number fails, and the error names string as the
// expected type.
TEST(OneOrManyTest, ReportConfigArrayFromJson) {
  ReportConfigArray one;
  ASSERT_FALSE(FromServiceJson("\"https://u/1\"", one, Env()));
  EXPECT_EQ(one, (ReportConfigArray{"https://u/1"}));
  ReportConfigArray many;
  ASSERT_FALSE(FromServiceJson("[\"a\", \"b\"]", many, Env()));
  EXPECT_EQ(many, (ReportConfigArray{"a", "b"}));
  ReportConfigArray bad;
  EXPECT_EQ(FromServiceJson("5", bad, Env()).Error(), "json: cannot unmarshal number of type string");
}

// YAML for CypressOps goes through the JSON rules, so its SafeBool fields error on an unset
// reference, where the SafeBool YAML decoder gives false. A number for text fails with a
// JSON-style error.
TEST(CypressOpsTest, YamlGoesThroughTheJsonRules) {
  CypressOps ops;
  ASSERT_FALSE(FromYaml("build: b\nnetwork: \"True\"\nhar: ${ON}\nglimraCaps:\n  glimraBaseline: 1\n", ops, Env()));
  EXPECT_EQ(ops.Build, "b");
  EXPECT_TRUE(ops.Network.Value);
  EXPECT_TRUE(ops.Har.Value);
  EXPECT_TRUE(ops.GlimraCaps.GlimraBaseline.Value);

  CypressOps unset;
  EXPECT_EQ(FromYaml("performance: ${UNSET}\n", unset, Env()).Error(), "environment variable UNSET is not set");

  CypressOps wrongKind;
  EXPECT_EQ(FromYaml("build: 5\n", wrongKind, Env()).Error(),
            "json: cannot unmarshal number into field CypressOps.build of type string");
}

// A bare list fills only VM and keeps Storage. A mapping replaces the whole record, so the preset
// Storage.Region is cleared.
TEST(RegionConfigTest, BareListOrMapping) {
  RegionConfig list;
  list.Storage.Region = "kept";
  ASSERT_FALSE(FromYaml("- region: eastus\n  os: linux\n", list, Env()));
  ASSERT_EQ(list.VM.size(), 1u);
  EXPECT_EQ(list.VM[0].OS, "linux");
  EXPECT_EQ(list.Storage.Region, "kept");

  RegionConfig map;
  map.Storage.Region = "replaced";
  ASSERT_FALSE(FromYaml("vm:\n  - region: westus\nstorage:\n  enabled: true\n", map, Env()));
  EXPECT_EQ(map.VM.at(0).Region, "westus");
  EXPECT_TRUE(map.Storage.Enabled);
  EXPECT_EQ(map.Storage.Region, "");
}

struct ArtefactCase {
  std::vector<std::string> names;
  bool wantMatch;
  bool wantUnmatched;
};

TEST(HasVariableArtefactNameTest, Table) {
  // With matrix key os, `$os` matches. One matching name makes unmatched false even beside
  // `$browser`, in either order. `${os}` and `a$os$x` count as unmatched. An empty list gives
  // false for both.
  const ArtefactCase cases[] = {
      {{"report-$os", "log-$browser"}, true, false},
      {{"log-$browser", "report-$os"}, true, false},
      {{"log-$browser"}, false, true},
      {{"x-${os}"}, false, true},
      {{"plain", "also-plain"}, false, false},
      {{"a$os$x"}, false, true},
      {{}, false, false},
  };
  for (const auto& c : cases) {
    ZentrailYamlConfig cfg;
    cfg.Matrix["os"] = {"linux"};
    // Each artefact gets only a name; its other two fields are left empty.
    for (const auto& name : c.names) cfg.UploadArtefacts.push_back({name, {}, {}});
    auto [match, unmatched] = cfg.HasVariableArtefactName();
    EXPECT_EQ(match, c.wantMatch) << ::testing::PrintToString(c.names);
    EXPECT_EQ(unmatched, c.wantUnmatched) << ::testing::PrintToString(c.names);
  }
}

}  // namespace
}  // namespace quorvex::models
