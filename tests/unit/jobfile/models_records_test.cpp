// Serialisation rules of the job file's records: omitted empties, flow lists,
// per-format keys, merged and inline fields, and JSON matched without regard
// to case.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "jobfile/models/yaml_schema.h"
#include "models_test_support.h"

namespace quorvex::models {
namespace {

// Plain substring search. The tests wrap each expected key in newlines or quotes so that it
// matches only as a whole YAML line or a whole JSON key, not as part of a longer key.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// With a default config, the empty matrix map is left out of the YAML. The empty suite list is
// still written, as `[]`. The field is spelled `TestSuits`, but its key is `testSuites`.
TEST(RecordsTest, EmptyMatrixIsLeftOutAndEmptyTestSuitesIsAnEmptyFlowList) {
  ZentrailYamlConfig cfg;
  cfg.Version = "0.1";
  std::string yaml = ToYaml(cfg);
  EXPECT_FALSE(Contains(yaml, "matrix"));
  // The surrounding newlines pin the key to a line of its own, with the empty list in flow style
  // on that line.
  EXPECT_TRUE(Contains(yaml, "\ntestSuites: []\n"));

  cfg.Matrix["os"] = {"linux", "win"};
  // "123" must come out quoted so that it reads back as text and not as a number; "npm test" needs
  // no quotes.
  cfg.TestSuits = {"npm test", "123"};
  yaml = ToYaml(cfg);
  // Once it is non-empty, the matrix is written as a one-line flow map, and each of its values is
  // a flow list.
  EXPECT_TRUE(Contains(yaml, "\nmatrix: {os: [linux, win]}\n"));
  EXPECT_TRUE(Contains(yaml, "\ntestSuites: [npm test, \"123\"]\n"));
}

// The config holds only defaults, so every check here is about a false or empty value and whether
// that format drops it.
TEST(RecordsTest, FieldsOmittedOnlyInOneFormat) {
  ZentrailYamlConfig cfg;
  std::string yaml = ToYaml(cfg);
  std::string json = ToJson(cfg);
  // collectLocalGitData: written to YAML, omitted from JSON when false.
  EXPECT_TRUE(Contains(yaml, "\ncollectLocalGitData: false\n"));
  EXPECT_FALSE(Contains(json, "collectLocalGitData"));
  // taskIdentifierInNonConflictingArtefacts: the other way round.
  EXPECT_FALSE(Contains(yaml, "taskIdentifierInNonConflictingArtefacts"));
  // This JSON key is the capitalised field name, not the camel-case YAML key.
  EXPECT_TRUE(Contains(json, "\"TaskIdentifierInNonConflictingArtefacts\":false"));
  // A record held by value is always in JSON, even when marked omitted.
  EXPECT_TRUE(Contains(json, "\"sourcePayload\":{\"Platform\":\"\""));
  EXPECT_FALSE(Contains(yaml, "sourcePayload"));
  // So is an empty `tunnel`, as null.
  EXPECT_TRUE(Contains(json, "\"tunnel\":null,"));
  // An empty `tunnel` is written to JSON but not to YAML.
  EXPECT_FALSE(Contains(yaml, "tunnel"));
}

// A JSON key selects a field when it equals the field's JSON name in any letter case. An unknown
// key, even one whose value is an object, is skipped without an error.
TEST(RecordsTest, JsonKeysMatchInAnyCase) {
  ZentrailYamlConfig cfg;
  // `project_file` is the JSON name of ProjectPath, so JSON reads it there.
  auto err = FromServiceJson(R"({"uSER": "me", "taskidentifierinnonconflictingartefacts": true,
                          "project_file": "p.json", "VERSION": "0.2", "unknown": {"x": 1}})",
                             cfg, WithEnv({}));
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(cfg.User, "me");
  EXPECT_TRUE(cfg.TaskIdentifierInNonConflictingArtefacts);
  EXPECT_EQ(cfg.ProjectPath, "p.json");
  EXPECT_EQ(cfg.Version, "0.2");
  std::string json = ToJson(cfg);
  EXPECT_TRUE(Contains(json, "\"User\":\"me\""));
  EXPECT_TRUE(Contains(json, "\"TaskIdentifierInNonConflictingArtefacts\":true"));
  // Output uses the declared key spelling, whatever case was read. ProjectPath is `project_file`
  // in JSON and `projectpath` in YAML.
  EXPECT_TRUE(Contains(json, "\"project_file\":\"p.json\""));
  EXPECT_TRUE(Contains(ToYaml(cfg), "\nprojectpath: p.json\n"));
}

// ProjectPath stays empty, which shows that the JSON-only name `project_file` is not read from
// YAML.
TEST(RecordsTest, YamlKeysMatchExactly) {
  ZentrailYamlConfig cfg;
  ASSERT_FALSE(FromYaml("User: me\nuser: you\nproject_file: x\n", cfg, WithEnv({})));
  EXPECT_EQ(cfg.User, "you");
  EXPECT_EQ(cfg.ProjectPath, "");
}

// The keys of the fields merged into GlobalPre (shell, mode, maxRetries) sit flat at GlobalPre's
// own level, in both formats.
TEST(RecordsTest, GlobalPreMergesItsPreFeaturesInBothFormats) {
  GlobalPre fromYaml;
  ASSERT_FALSE(FromYaml("commands: [a]\nshell: bash\nmode: local\nmaxRetries: 2\n", fromYaml, WithEnv({})));
  EXPECT_EQ(fromYaml.Commands, TextList{"a"});
  EXPECT_EQ(fromYaml.Shell, "bash");
  EXPECT_EQ(fromYaml.Mode, "local");
  EXPECT_EQ(fromYaml.MaxRetries, 2);

  GlobalPre fromJson;
  // Mixed-case JSON keys such as `MODE` still reach the merged fields.
  ASSERT_FALSE(FromServiceJson(R"({"Commands": ["a"], "shell": "bash", "MODE": "local"})", fromJson, WithEnv({})));
  EXPECT_EQ(fromJson.Commands, TextList{"a"});
  EXPECT_EQ(fromJson.Shell, "bash");
  EXPECT_EQ(fromJson.Mode, "local");

  // The exact text fixes the key order, with mode first. It also shows that none of these empty
  // texts or false booleans are left out: an empty text is written as `""`.
  EXPECT_EQ(ToYaml(fromYaml),
            "mode: local\ncommands: [a]\nmaxRetries: 2\nshell: bash\nworkingDirectory: \"\"\ncompleted: false\n"
            "runson: \"\"\ncache: false\ntype: \"\"\nlocation: \"\"\n");
}

// Platform keys that match no field are collected into Capabilities and keep their YAML kind: 5
// stays a number and 1920x1080 stays text. The `config` record collects its unknown keys the same
// way.
TEST(RecordsTest, PlatformKeepsOtherYamlKeysAsCapabilities) {
  PlatformConfig cfg;
  ASSERT_FALSE(
      FromYaml("platform:\n  - os: win\n    browserName: chrome\n    resolution: 1920x1080\n"
               "config:\n  idle: 5\n",
               cfg, WithEnv({})));
  ASSERT_EQ(cfg.Platform.size(), 1u);
  EXPECT_EQ(cfg.Platform[0].OS, "win");
  EXPECT_EQ(cfg.Platform[0].Capabilities, (AnyMap{{"resolution", support::Value("1920x1080")}}));
  EXPECT_EQ(cfg.Config.Capabilities, (AnyMap{{"idle", support::Value(5)}}));

  // In JSON the collected capabilities are written back as a nested object under their own key,
  // not flat.
  EXPECT_EQ(ToJson(cfg.Platform[0]),
            R"({"OS":"win","BrowserName":"chrome","BrowserVersion":"","DeviceName":"","PlatformOS":"",)"
            R"("PlatformVersion":"","IsRealDevice":false,"IsAppAutomation":false,)"
            R"("Capabilities":{"resolution":"1920x1080"}})");

  // When decoding JSON, only the explicit `capabilities` object is read. The unknown `resolution`
  // key is dropped, not collected.
  Platform fromJson;
  ASSERT_FALSE(
      FromServiceJson(R"({"os": "mac", "capabilities": {"a": 1}, "resolution": "ignored"})", fromJson, WithEnv({})));
  EXPECT_EQ(fromJson.OS, "mac");
  EXPECT_EQ(fromJson.Capabilities, (AnyMap{{"a", support::Value(1)}}));
}

// userdefinediscovery is written even when false, additional_args is written as null when empty,
// and args is written only when it holds a value.
TEST(RecordsTest, FrameworkAlwaysCarriesUserDefineDiscoveryAndArgsOnlyWhenPresent) {
  Framework framework;
  framework.Name = "mocha";
  std::string yaml = ToYaml(framework);
  EXPECT_TRUE(Contains(yaml, "\nuserdefinediscovery: false\n"));
  EXPECT_FALSE(Contains(yaml, "\nargs:"));
  EXPECT_TRUE(Contains(yaml, "\nadditional_args: null\n"));
  // emplace gives Args a default-constructed value, and that alone makes the key appear.
  framework.Args.emplace();
  EXPECT_TRUE(Contains(ToYaml(framework), "\nargs:\n"));
  EXPECT_TRUE(Contains(ToJson(framework), "\"UserDefineDiscovery\":false"));
}

// The real-device arguments mix all three rules: some keys are left out of
// both formats when empty, some only out of JSON, the rest always written.
TEST(RecordsTest, FrameworkArgsKeysFollowEachFormatsRule) {
  // The args are all defaults, so each key below is checked at its empty value.
  FrameworkArgs args;
  // A newline is prepended so that the first key also matches the newline-prefixed search in
  // inYaml.
  std::string yaml = "\n" + ToYaml(args);
  std::string json = ToJson(args);
  auto inYaml = [&](const std::string& key) { return Contains(yaml, "\n" + key + ":"); };
  auto inJson = [&](const std::string& key) { return Contains(json, "\"" + key + "\":"); };
  // These keys are left out of both formats when empty.
  for (std::string key :
       {"video",          "deviceLog",    "networkLog",       "network",          "buildName",
        "build",          "privateCloud", "dedicatedProxy",   "geoLocation",      "customId",
        "appUrl",         "testSuiteUrl", "appName",          "testSuiteAppName", "region",
        "reducedFilters", "reservation",  "disableAnimation", "clearPackageData", "singleRunnerInvocation",
        "globalHttpProxy"}) {
    EXPECT_FALSE(inYaml(key)) << key;
    EXPECT_FALSE(inJson(key)) << key;
  }
  // These keys are written to YAML even when empty, but left out of JSON.
  for (std::string key : {"uninstallPreviousBuild", "language", "locale", "preservedDevice", "fixedIP", "resignApp",
                          "minorOsVersion", "skipUninstallPreviousBuild"}) {
    EXPECT_TRUE(inYaml(key)) << key;
    EXPECT_FALSE(inJson(key)) << key;
  }
  // These keys are written to both formats at their defaults.
  for (std::string key :
       {"appPath", "shards", "filters", "devices", "xcTestPlanId", "skipXMLOnRun", "platformName", "isRealMobile",
        "queueTimeout", "playwrightRD", "mobileDC", "isVirtualDevice", "networkHar", "artifacts", "otherApps"}) {
    EXPECT_TRUE(inYaml(key)) << key;
    EXPECT_TRUE(inJson(key)) << key;
  }
  // Unset optional values among the always-written keys appear as an explicit null.
  EXPECT_TRUE(Contains(yaml, "\nisRealMobile: null\n"));
  EXPECT_TRUE(Contains(json, "\"mobileDC\":null"));

  // Once set, video appears even as false, so the field tells a set false from unset. Build
  // appears once it is non-empty.
  args.Video = false;
  args.Build = "42";
  EXPECT_TRUE(Contains(ToYaml(args), "\nvideo: false\n"));
  EXPECT_TRUE(Contains(ToJson(args), "\"build\":\"42\""));
}

// JSON writes every field with capitalised keys. YAML writes only the non-empty ones, here
// platform and verifySSL.
TEST(RecordsTest, SourcePayloadUsesItsJsonKeys) {
  SourcePayload payload;
  payload.Platform = "git";
  payload.VerifySSL = true;
  EXPECT_EQ(ToJson(payload), R"({"Platform":"git","Link":"","Ref":"","AccessToken":"","Commit":"","VerifySSL":true,)"
                             R"("GitProvider":"","UseTunnel":false,"UseAuth":false})");
  EXPECT_EQ(ToYaml(payload), "platform: git\nverifySSL: true\n");
}

// An absent maxRetries leaves the optional empty and unwritten. An explicit 0 is kept and written
// back.
TEST(RecordsTest, OptionalValuesTellAbsentFromZero) {
  ZentrailYamlConfig absent;
  ASSERT_FALSE(FromYaml("version: \"0.1\"\n", absent, WithEnv({})));
  EXPECT_FALSE(absent.MaxRetries.has_value());
  EXPECT_FALSE(Contains(ToYaml(absent), "\nmaxRetries:"));

  ZentrailYamlConfig zero;
  // An explicit 0 in the nested fail-fast record is kept too. That record is written in block
  // style with a four-space indent, even though it was read in flow style.
  ASSERT_FALSE(FromYaml("maxRetries: 0\nfailFast: {maxNumberOfTests: 0}\n", zero, WithEnv({})));
  EXPECT_EQ(zero.MaxRetries, 0);
  EXPECT_EQ(zero.FailFast.MaxNumberOfTests, 0);
  std::string yaml = ToYaml(zero);
  EXPECT_TRUE(Contains(yaml, "\nmaxRetries: 0\n"));
  EXPECT_TRUE(Contains(yaml, "\nfailFast:\n    maxNumberOfTests: 0\n"));
}

// A quoted `""` gives a present, empty text. A key with no value, or `~`, gives no value at all.
TEST(RecordsTest, NullAndEmptyTextDiffer) {
  Performance empty;
  ASSERT_FALSE(FromYaml("testNamePrefix: \"\"\nrate: 0\n", empty, WithEnv({})));
  ASSERT_TRUE(empty.TestNamePrefix.has_value());
  EXPECT_EQ(*empty.TestNamePrefix, "");
  EXPECT_EQ(empty.Rate, 0);

  Performance null;
  ASSERT_FALSE(FromYaml("testNamePrefix:\nrate: ~\n", null, WithEnv({})));
  EXPECT_FALSE(null.TestNamePrefix.has_value());
  EXPECT_FALSE(null.Rate.has_value());
  // Absent optionals are written as explicit `null` and the empty jmeter list as `[]`. `type` is
  // plain text, so it is written as `""`.
  EXPECT_EQ(ToYaml(null), "type: \"\"\nrate: null\ncount: null\ntestNamePrefix: null\njmeter: []\n");
}

// YAML anchors and `<<` merge keys are resolved. The top-level `x-common` key is not a field and
// is skipped without an error.
TEST(RecordsTest, MergeKeysOfTheJobFileApply) {
  ZentrailYamlConfig cfg;
  ASSERT_FALSE(
      FromYaml("x-common: &common\n  shell: bash\n  commands: [a]\n"
               "globalPre:\n  <<: *common\n  mode: local\n",
               cfg, WithEnv({})));
  EXPECT_EQ(cfg.GlobalPre.Shell, "bash");
  EXPECT_EQ(cfg.GlobalPre.Commands, TextList{"a"});
  // mode, written beside the merge, is added to the merged keys.
  EXPECT_EQ(cfg.GlobalPre.Mode, "local");
}

// The loader decodes the file over a model with defaults: a key that is
// absent, or present with no value, keeps a text, number, boolean or record
// as it was; a null empties an optional value, a list or a map.
TEST(RecordsTest, NullKeepsPlainValuesAndEmptiesOptionalsListsAndMaps) {
  // Every field gets a value first, so the decode shows what each kind of null does to that kind
  // of field.
  ZentrailYamlConfig cfg;
  cfg.User = "kept";
  cfg.Runson = "linux";
  cfg.CollectLocalGitData = true;
  cfg.Framework.Args.emplace().ResignApp = true;
  cfg.Project.Name = "web";
  cfg.TunnelNames = {"t"};
  cfg.Env["A"] = "1";
  cfg.MaxRetries = 2;
  cfg.Meta["m"] = support::Value(1);
  // Nulls or missing values fall on text (runson), a boolean (collectLocalGitData), records
  // (framework, project), a list, maps and an optional; concurrency is the one real value.
  ASSERT_FALSE(
      FromYaml("runson: ~\nconcurrency: 3\ncollectLocalGitData:\nframework: null\nproject:\n"
               "tunnelNames: ~\nenv:\nmaxRetries: null\nmeta: ~\n",
               cfg, WithEnv({})));
  // User does not appear in the file at all and keeps its value.
  EXPECT_EQ(cfg.User, "kept");
  EXPECT_EQ(cfg.Runson, "linux");
  EXPECT_EQ(cfg.Concurrency, 3);
  EXPECT_TRUE(cfg.CollectLocalGitData);
  ASSERT_TRUE(cfg.Framework.Args.has_value());
  EXPECT_TRUE(cfg.Framework.Args->ResignApp);
  EXPECT_EQ(cfg.Project.Name, "web");
  EXPECT_TRUE(cfg.TunnelNames.empty());
  EXPECT_TRUE(cfg.Env.empty());
  EXPECT_FALSE(cfg.MaxRetries.has_value());
  EXPECT_TRUE(cfg.Meta.empty());

  // Inside a nested record, a null on the optional Args clears it, even though a sibling key in
  // the same record is set.
  ZentrailYamlConfig args;
  args.Framework.Args.emplace().ResignApp = true;
  ASSERT_FALSE(FromYaml("framework:\n  name: mocha\n  args: ~\n", args, WithEnv({})));
  EXPECT_EQ(args.Framework.Name, "mocha");
  EXPECT_FALSE(args.Framework.Args.has_value());
}

// A value in the file is decoded over the default it replaces: a record's
// other fields stay.
TEST(RecordsTest, FileValuesReplaceDefaultsFieldByField) {
  // The defaults are set first, so the decode has to write over them.
  ZentrailYamlConfig cfg;
  cfg.CollectLocalGitData = true;
  cfg.Framework.Args.emplace().ResignApp = true;
  // appId is the only key under args, yet the ResignApp set beforehand survives. The optional
  // record is decoded into its existing value, not a fresh one.
  ASSERT_FALSE(FromYaml("collectLocalGitData: false\nframework:\n  args:\n    appId: qa://app\n", cfg, WithEnv({})));
  EXPECT_FALSE(cfg.CollectLocalGitData);
  ASSERT_TRUE(cfg.Framework.Args.has_value());
  EXPECT_TRUE(cfg.Framework.Args->ResignApp);
  EXPECT_EQ(cfg.Framework.Args->AppID, "qa://app");
}

// Whole numbers are 64-bit: values past 2^31-1 read exactly from either format
// and are written back as they came, and only values past 2^63-1 fail.
TEST(RecordsTest, WholeNumbersHoldSixtyFourBits) {
  // 3000000000 is just past 2^31-1 (2147483647). The second case is the int64 maximum.
  const std::pair<std::string, int64_t> cases[] = {
      {"3000000000", int64_t{3000000000}},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
  };
  for (const auto& [text, want] : cases) {
    ZentrailYamlConfig fromYaml;
    // The same digits go to two top-level fields and two nested ones, so every path through the
    // decoder sees the number.
    auto err = FromYaml("concurrency: " + text + "\nmaxRetries: " + text + "\nfailFast: {maxNumberOfTests: " + text +
                            "}\nperformance: {rate: " + text + "}\n",
                        fromYaml, WithEnv({}));
    ASSERT_FALSE(err) << err.Error();
    EXPECT_EQ(fromYaml.Concurrency, want) << text;
    EXPECT_EQ(fromYaml.MaxRetries, want) << text;
    EXPECT_EQ(fromYaml.FailFast.MaxNumberOfTests, want) << text;
    ASSERT_TRUE(fromYaml.Performance.has_value());
    EXPECT_EQ(fromYaml.Performance->Rate, want) << text;
    std::string yaml = ToYaml(fromYaml);
    EXPECT_TRUE(Contains(yaml, "\nconcurrency: " + text + "\n")) << yaml;
    EXPECT_TRUE(Contains(yaml, "\nmaxRetries: " + text + "\n")) << yaml;
    EXPECT_TRUE(Contains(yaml, "\n    maxNumberOfTests: " + text + "\n")) << yaml;
    EXPECT_TRUE(Contains(yaml, "\n    rate: " + text + "\n")) << yaml;

    ZentrailYamlConfig fromJson;
    // In JSON the fail-fast count is read from the key MaxFailFastTests, not from its YAML name.
    err = FromServiceJson(R"({"concurrency": )" + text + R"(, "maxRetries": )" + text +
                              R"(, "failFast": {"MaxFailFastTests": )" + text + "}}",
                          fromJson, WithEnv({}));
    ASSERT_FALSE(err) << err.Error();
    EXPECT_EQ(fromJson.Concurrency, want) << text;
    EXPECT_EQ(fromJson.MaxRetries, want) << text;
    EXPECT_EQ(fromJson.FailFast.MaxNumberOfTests, want) << text;
    std::string json = ToJson(fromJson);
    EXPECT_TRUE(Contains(json, "\"concurrency\":" + text + ",")) << json;
    EXPECT_TRUE(Contains(json, "\"maxRetries\":" + text + ",")) << json;
    // JSON is written without spaces, so the "," or "}" after the digits confirms the number ends
    // exactly there.
    EXPECT_TRUE(Contains(json, "\"MaxFailFastTests\":" + text + "}")) << json;
  }

  // A whole float is still taken, exactly.
  ZentrailYamlConfig whole;
  // 3.0e9 is a float in YAML, but it equals 3000000000 exactly, so it is accepted as a whole
  // number.
  ASSERT_FALSE(FromYaml("concurrency: 3.0e9\n", whole, WithEnv({})));
  EXPECT_EQ(whole.Concurrency, 3000000000);

  ZentrailYamlConfig tooBig;
  // One past the int64 maximum. The YAML error gives the line and repeats the digits exactly as
  // written.
  auto err = FromYaml("concurrency: 9223372036854775808\n", tooBig, WithEnv({}));
  ASSERT_TRUE(err);
  EXPECT_TRUE(Contains(err.Error(), "line 1: cannot unmarshal")) << err.Error();
  EXPECT_TRUE(Contains(err.Error(), "`9223372036854775808` into int")) << err.Error();
  // One past the int64 minimum fails the same way.
  err = FromYaml("maxRetries: -9223372036854775809\n", tooBig, WithEnv({}));
  ASSERT_TRUE(err);
  EXPECT_TRUE(Contains(err.Error(), "`-9223372036854775809` into int")) << err.Error();
  // The JSON error names the record and the field's key, but not the number. 1e19 also exceeds the
  // int64 maximum.
  EXPECT_EQ(FromServiceJson(R"({"concurrency": 9223372036854775808})", tooBig, WithEnv({})).Error(),
            "json: cannot unmarshal number into field ZentrailYamlConfig.concurrency of type int");
  EXPECT_EQ(FromServiceJson(R"({"maxRetries": 1e19})", tooBig, WithEnv({})).Error(),
            "json: cannot unmarshal number into field ZentrailYamlConfig.maxRetries of type int");
  // None of the failed decodes wrote a value into Concurrency.
  EXPECT_EQ(tooBig.Concurrency, 0);
}

TEST(RecordsTest, WrongKindsFailWithTheirPosition) {
  const std::pair<std::string, std::string> cases[] = {
      {"concurrency: many\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `many` into int"},
      {"concurrency: \"5\"\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `5` into int"},
      {"version: 1\nautosplit: maybe\n", "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `maybe` into bool"},
      {"testSuites: npm test\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `npm test` into []string"},
      {"framework: [a]\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into Framework"},
      {"user: [a]\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
      {"version: [\n", "yaml: line 2: flow sequence without a closing bracket"},
  };
  for (const auto& [yaml, want] : cases) {
    ZentrailYamlConfig cfg;
    EXPECT_EQ(FromYaml(yaml, cfg, WithEnv({})).Error(), want) << yaml;
  }
  ZentrailYamlConfig cfg;
  // JSON also refuses a quoted number. A nested error names the inner record and its key, here
  // Framework.flags.
  EXPECT_EQ(FromServiceJson(R"({"concurrency": "5"})", cfg, WithEnv({})).Error(),
            "json: cannot unmarshal string into field ZentrailYamlConfig.concurrency of type int");
  EXPECT_EQ(FromServiceJson(R"({"framework": {"flags": "x"}})", cfg, WithEnv({})).Error(),
            "json: cannot unmarshal string into field Framework.flags of type []string");
}

// yes, On and off decode as booleans in these job-file fields, although the SafeBool YAML decoder
// rejects "yes".
TEST(RecordsTest, YamlBooleanFieldsAcceptTheOlderWords) {
  ZentrailYamlConfig cfg;
  ASSERT_FALSE(FromYaml("autosplit: yes\nreport: On\ndebug: off\n", cfg, WithEnv({})));
  EXPECT_TRUE(cfg.AutoSplit);
  EXPECT_TRUE(cfg.Report);
  EXPECT_FALSE(cfg.Debug);
}

// Only vars, strict and base are read. The version key is ignored and is absent from the output.
TEST(RecordsTest, PreProcessPayloadReadsOnlyItsKeys) {
  YamlPreProcessPayload payload;
  ASSERT_FALSE(FromYaml("vars:\n  a: [x, y]\n  num: 5\nstrict: true\nbase:\n  yamls: [b.yaml]\nversion: 0.1\n", payload,
                        WithEnv({})));
  EXPECT_TRUE(payload.Strict);
  EXPECT_EQ(payload.Base.Yamls, TextList{"b.yaml"});
  // A list var comes back as its items. A scalar var comes back as a one-item list of its text, so
  // 5 becomes "5".
  EXPECT_EQ(payload.VarsWithBackwardSupport("a"), (TextList{"x", "y"}));
  EXPECT_EQ(payload.VarsWithBackwardSupport("num"), TextList{"5"});
  // "y" is quoted on output because YAML 1.1 reads a bare y as a boolean; x needs no quotes.
  EXPECT_EQ(ToYaml(payload),
            "vars:\n    a:\n        - x\n        - \"y\"\n    num: 5\nstrict: true\nbase:\n"
            "    yamls: [b.yaml]\n");
}

}  // namespace
}  // namespace quorvex::models
