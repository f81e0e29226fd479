// The model's accessors: versions, tunnel sizing, test and stage counts,
// discovery rows and variables.
#include <gtest/gtest.h>

#include "jobfile/models/service_records.h"
#include "jobfile/models/zentrail_yaml_config.h"

namespace quorvex::models {
namespace {

// The version checks compare whole strings, so "0.10", " 0.1" and "" match none of the four.
TEST(AccessorsTest, VersionsMatchWholeTexts) {
  struct Case {
    std::string version;
    bool zero, one, two, three;
  };
  const Case cases[] = {
      {"0.0", true, false, false, false}, {"0.1", false, true, false, false},   {"0.2", false, false, true, false},
      {"0.3", false, false, false, true}, {"0.10", false, false, false, false}, {" 0.1", false, false, false, false},
      {"", false, false, false, false},
  };
  for (const auto& c : cases) {
    ZentrailYamlConfig cfg;
    cfg.Version = c.version;
    EXPECT_EQ(cfg.IsPointZero(), c.zero) << c.version;
    EXPECT_EQ(cfg.IsPointOne(), c.one) << c.version;
    EXPECT_EQ(cfg.IsPointTwo(), c.two) << c.version;
    EXPECT_EQ(cfg.IsPointThree(), c.three) << c.version;
  }
}

// The runs-on text must equal the placeholder exactly; adding spaces inside the braces makes it
// fail.
TEST(AccessorsTest, RunsonMatrixOsIsExact) {
  ZentrailYamlConfig cfg;
  cfg.Runson = "${matrix.os}";
  EXPECT_TRUE(cfg.IsRunsonMatrixOS());
  cfg.Runson = "${ matrix.os }";
  EXPECT_FALSE(cfg.IsRunsonMatrixOS());
}

// Hybrid mode needs a non-empty matrix on top of autosplit. The performance type is compared
// case-sensitively, so "JMeter" is rejected and "jmeter" accepted. For dependent scenarios, an
// empty generic list and a plain string both leave the feature off, while a list of texts turns it
// on.
TEST(AccessorsTest, HybridJMeterAndDependentScenarios) {
  ZentrailYamlConfig cfg;
  cfg.AutoSplit = true;
  EXPECT_FALSE(cfg.IsHybridMode());
  cfg.Matrix["os"] = {"linux"};
  EXPECT_TRUE(cfg.IsHybridMode());

  EXPECT_FALSE(cfg.IsJMeter());
  cfg.Performance.emplace().Type = "JMeter";
  EXPECT_FALSE(cfg.IsJMeter());
  cfg.Performance->Type = "jmeter";
  EXPECT_TRUE(cfg.IsJMeter());

  EXPECT_FALSE(cfg.IsDependentScenariosEnabled());
  cfg.TestDiscovery["dependentScenariosJsonPaths"] = support::Value(support::Value::List{});
  EXPECT_FALSE(cfg.IsDependentScenariosEnabled());
  cfg.TestDiscovery["dependentScenariosJsonPaths"] = support::Value("deps.json");
  EXPECT_FALSE(cfg.IsDependentScenariosEnabled());
  cfg.TestDiscovery["dependentScenariosJsonPaths"] = support::Value(TextList{"deps.json"});
  EXPECT_TRUE(cfg.IsDependentScenariosEnabled());
}

// An absent value or a string value falls back to 10, even when the string holds a number. An
// integer is used as-is, including values past 32 bits.
TEST(AccessorsTest, TestsPerTunnel) {
  ZentrailYamlConfig cfg;
  EXPECT_EQ(cfg.GetTestsPerTunnel(), 10);
  cfg.TunnelOpts["testsPerTunnel"] = support::Value("5");
  EXPECT_EQ(cfg.GetTestsPerTunnel(), 10);
  cfg.TunnelOpts["testsPerTunnel"] = support::Value(5);
  EXPECT_EQ(cfg.GetTestsPerTunnel(), 5);
  cfg.TunnelOpts["testsPerTunnel"] = support::Value(int64_t{3000000000});
  EXPECT_EQ(cfg.GetTestsPerTunnel(), 3000000000);
}

// Worked numbers from the cases: concurrency 25 at 10 per tunnel gives 3 (rounded up). Twelve rows
// with concurrency 50 at 5 per tunnel give 3. Forty rows capped by concurrency 4 at 2 per tunnel
// give 2. A per-tunnel value below one counts as ten, so concurrency 11 gives 2. A 2 by 2 matrix
// at one per tunnel gives 4, and a config with nothing set still gets 1.
TEST(AccessorsTest, TunnelCount) {
  struct Case {
    std::string name;
    std::vector<size_t> matrixSizes;
    size_t rows;
    int64_t concurrency;
    int64_t perTunnel;
    int want;
  };
  const Case cases[] = {
      {"nothing at all", {}, 0, 0, 0, 1},         {"concurrency only", {}, 0, 25, 10, 3},
      {"matrix and rows", {3, 4}, 30, 0, 10, 10}, {"rows win over concurrency", {}, 12, 50, 5, 3},
      {"capped by concurrency", {}, 40, 4, 2, 2}, {"below one means ten", {}, 0, 11, -3, 2},
      {"matrix alone", {2, 2}, 0, 0, 1, 4},       {"past 32 bits", {}, 0, 3000000000, 1000000000, 3},
  };
  for (const auto& c : cases) {
    ZentrailYamlConfig cfg;
    // Matrix keys are named k0, k1 and so on, and each holds the given number of identical values;
    // each discovery row holds a single test.
    for (size_t i = 0; i < c.matrixSizes.size(); ++i) {
      cfg.Matrix["k" + std::to_string(i)] = TextList(c.matrixSizes[i], "v");
    }
    cfg.TestDiscoveryResult2D.assign(c.rows, TextList{"t"});
    cfg.Concurrency = c.concurrency;
    EXPECT_EQ(cfg.GetTunnelCount(c.perTunnel), c.want) << c.name;
  }
}

// With no names configured, one name is made from a single 16-character call to the generator.
// With names configured, only the first is returned and the generator is not called again, which
// the count of 1 proves.
TEST(AccessorsTest, TunnelNames) {
  ZentrailYamlConfig cfg;
  int calls = 0;
  auto randSeq = [&calls](int n) {
    ++calls;
    return std::string(static_cast<size_t>(n), 'q');
  };
  EXPECT_EQ(cfg.GetTunnelNames(randSeq), TextList{std::string(16, 'q')});
  cfg.TunnelNames = {"first", "second"};
  EXPECT_EQ(cfg.GetTunnelNames(randSeq), TextList{"first"});
  EXPECT_EQ(calls, 1);
}

// Row sizes of 3, 0 and 7 add up to 10; once the V3 list is filled its four entries are counted
// instead of the rows.
TEST(AccessorsTest, TotalDiscoveredTests) {
  ZentrailYamlConfig cfg;
  EXPECT_EQ(cfg.TotalDiscoveredTests(), 0);
  cfg.TestDiscoveryResult2D = {{"a", "b", "c"}, {}, {"d", "e", "f", "g", "h", "i", "j"}};
  EXPECT_EQ(cfg.TotalDiscoveredTests(), 10);
  cfg.TestDiscoveryResultV3 = {"1", "2", "3", "4"};
  EXPECT_EQ(cfg.TotalDiscoveredTests(), 4);
}

// The base is one pre stage. Two data JSON paths and one runtime raise it to 4, so each of them
// adds one. A pre list of one command adds one more, and one post command gives one post stage.
TEST(AccessorsTest, StagesPerTask) {
  ZentrailYamlConfig cfg;
  EXPECT_EQ(cfg.TotalPreStagesPerTask(), 1);
  EXPECT_EQ(cfg.TotalPostStagesPerTask(), 0);
  cfg.DataJSONPath = {"a.json", "b.json"};
  cfg.Runtime.push_back(Runtime{});
  EXPECT_EQ(cfg.TotalPreStagesPerTask(), 4);
  cfg.Pre = {"npm ci"};
  EXPECT_EQ(cfg.TotalPreStagesPerTask(), 5);
  cfg.Post = {"echo"};
  EXPECT_EQ(cfg.TotalPostStagesPerTask(), 1);
}

// Each entry of the flat result becomes its own one-test row appended after the rows already
// present, which are kept unchanged.
TEST(AccessorsTest, ConvertToTestDiscoveryV2AppendsOneRowPerTest) {
  ZentrailYamlConfig cfg;
  cfg.TestDiscoveryResult2D = {{"x", "y"}};
  cfg.TestDiscoveryResult = {"a", "b"};
  cfg.ConvertToTestDiscoveryV2();
  EXPECT_EQ(cfg.TestDiscoveryResult2D, (std::vector<TextList>{{"x", "y"}, {"a"}, {"b"}}));
}

// Covers the text form of every value kind: scalars become their text, null becomes "<nil>", a map
// becomes "map[k:v]", and list elements are converted one by one, including nested maps and nulls.
// A name that is absent gives an empty list.
TEST(AccessorsTest, VarsWithBackwardSupport) {
  YamlPreProcessPayload payload;
  payload.Vars["text"] = support::Value("one");
  payload.Vars["texts"] = support::Value(TextList{"a", "b"});
  payload.Vars["number"] = support::Value(5);
  payload.Vars["float"] = support::Value(2.5);
  payload.Vars["flag"] = support::Value(true);
  payload.Vars["nothing"] = support::Value();
  payload.Vars["mixed"] = support::Value(support::Value::List{support::Value("a"), support::Value(1)});
  payload.Vars["numbers"] = support::Value(support::Value::List{support::Value(1), support::Value(2.5)});
  payload.Vars["flags"] = support::Value(support::Value::List{support::Value(true), support::Value(false)});
  payload.Vars["nested"] = support::Value(
      support::Value::List{support::Value("a"), support::Value(support::Value::Map{{"k", support::Value("v")}})});
  payload.Vars["withNull"] = support::Value(support::Value::List{support::Value("a"), support::Value()});
  payload.Vars["map"] = support::Value(support::Value::Map{{"k", support::Value("v")}});

  const std::pair<std::string, TextList> cases[] = {
      {"absent", {}},
      {"text", {"one"}},
      {"texts", {"a", "b"}},
      {"number", {"5"}},
      {"float", {"2.5"}},
      {"flag", {"true"}},
      {"nothing", {"<nil>"}},
      {"mixed", {"a", "1"}},
      {"numbers", {"1", "2.5"}},
      {"flags", {"true", "false"}},
      {"nested", {"a", "map[k:v]"}},
      {"withNull", {"a", "<nil>"}},
      {"map", {"map[k:v]"}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(payload.VarsWithBackwardSupport(name), want) << name;

  // One entry is produced per variable, with the same conversion as the single lookup.
  auto all = payload.AllVarsWithBackwardSupport();
  EXPECT_EQ(all.size(), payload.Vars.size());
  EXPECT_EQ(all.at("texts"), (TextList{"a", "b"}));

  // Converts the other way, from a map of text lists back to list values.
  auto old = YamlPreProcessPayload::OldVars({{"x", {"1", "2"}}});
  EXPECT_EQ(old.at("x"), support::Value(TextList{"1", "2"}));
}

// The digest link is returned only when the SAS URL, the digest path and the base path are all
// set; with the base path missing the result is empty.
TEST(AccessorsTest, DigestLinkNeedsAllThreeFields) {
  ProjectDetails details;
  details.DigestSASURL = "https://digest";
  details.DigestPath = "d/p";
  EXPECT_EQ(details.GetDigestSASUrl(), "");
  details.BasePath = "base";
  EXPECT_EQ(details.GetDigestSASUrl(), "https://digest");
}

}  // namespace
}  // namespace quorvex::models
