// The test-discovery rules of version "0.1" jobs on models: mode and type,
// the command or helper arguments each type needs, the subset settings of
// dynamic discovery and the range, which is stored back with whole numbers.
#include <gtest/gtest.h>

#include "jobfile/yamlconfigmanager/discovery_rules.h"
#include "common/recording_logger.h"
#include "yamlconfigmanager_test_support.h"

namespace quorvex::yamlconfigmanager {
namespace {

using lumber::Level;
using support::Value;
using testing::Rule;
using Model = models::ZentrailYamlConfig;

// Builds a model holding only a version and the testDiscovery entries; the version defaults to
// "0.1", the only version among those tried here whose rules are checked, since "0.2" and "0.3"
// are let through below.
Model Discovery(models::AnyMap entries, std::string version = "0.1") {
  Model m;
  m.Version = std::move(version);
  m.TestDiscovery = std::move(entries);
  return m;
}

// Each key is written only when its value is given, so a missing key and a present key can be told
// apart; Range(nullopt, nullopt) is an empty map, which the range rules treat like null.
Value Range(std::optional<Value> offset, std::optional<Value> limit) {
  Value::Map map;
  if (offset) map["offset"] = *offset;
  if (limit) map["limit"] = *limit;
  return Value(map);
}

// Each case names the error rule it expects, or none, for the mode, type and required command or
// args of testDiscovery.
TEST(DiscoveryRulesTest, ModeTypeAndCommandRules) {
  testing::RecordingLogger logger;
  struct Case {
    std::string name;
    models::AnyMap entries;
    bool matrix;
    std::string rule;  // empty: passes
  };
  const Case cases[] = {
      {"mode compared with case",
       {{"mode", Value("Dynamic")}, {"type", Value("raw")}},
       false,
       "Invalid value for mode provided under testDiscovery directive"},
      {"numeric mode",
       {{"mode", Value(1)}, {"type", Value("raw")}},
       false,
       "Invalid value for mode provided under testDiscovery directive"},
      {"no type",
       {{"mode", Value("static")}},
       false,
       "type key is required under testDiscovery directive in auto split mode for Version: 0.1"},
      {"no type, default mode",
       {},
       false,
       "type key is required under testDiscovery directive in auto split mode for Version: 0.1"},
      {"no type, remote", {{"mode", Value("remote")}}, false, ""},
      {"raw without command",
       {{"type", Value("raw")}},
       false,
       "Command key is required under testDiscovery directive in auto split mode for Version: 0.1"},
      {"raw without command in a hybrid job", {{"type", Value("raw")}}, true, ""},
      {"raw with an empty command",
       {{"type", Value("raw")}, {"command", Value("")}},
       true,
       "Test discovery command cannot be empty in auto split mode for Version: 0.1"},
      {"raw with a command", {{"type", Value("raw")}, {"command", Value("ls tests")}}, false, ""},
      {"automatic without args",
       {{"type", Value("automatic")}, {"command", Value("fennick x")}},
       false,
       "fennick args are required under testDiscovery directive in auto split mode for Version: 0.1"},
      {"automatic with args", {{"type", Value("automatic")}, {"args", Value(Value::Map{})}}, false, ""},
      {"other type, static",
       {{"type", Value("junit")}},
       false,
       "Invalid value for type provided under testDiscovery directive"},
      {"other type, remote", {{"type", Value("junit")}, {"mode", Value("remote")}}, false, ""},
      {"numeric type", {{"type", Value(3)}}, false, "Invalid value for type provided under testDiscovery directive"},
  };
  // One logger serves all cases, because these cases check only the returned error and never the
  // logged messages.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh model is built per case because validateTestDiscovery writes defaults back into the
    // model it is given.
    Model m = Discovery(c.entries);
    // A non-empty matrix makes the job hybrid, which waives the need for a command on raw
    // discovery but still rejects an empty one.
    if (c.matrix) m.Matrix["os"] = {"linux"};
    auto err = validateTestDiscovery(m, logger);
    if (c.rule.empty()) {
      EXPECT_FALSE(err) << err.Error();
    } else {
      // CodedOf pulls the coded rule out of the error, so the comparison is on the rule rather
      // than on the full error text.
      EXPECT_EQ(CodedOf(err), Rule(c.rule));
    }
  }
}

TEST(DiscoveryRulesTest, DefaultModeIsStaticAndLaterVersionsPassUnlooked) {
  testing::RecordingLogger logger;
  // Without a mode the entry is validated as static, so raw discovery needs its command here.
  Model m = Discovery({{"type", Value("raw")}, {"command", Value("ls")}});
  ASSERT_FALSE(validateTestDiscovery(m, logger));
  // The defaulted mode is stored back as the text "static".
  EXPECT_EQ(m.TestDiscovery.at("mode"), Value("static"));

  // Versions "0.2" and "0.3" skip these rules completely: a bogus mode passes, and no autosubset
  // default is written.
  for (const std::string version : {"0.2", "0.3"}) {
    Model later = Discovery({{"mode", Value("bogus")}}, version);
    EXPECT_FALSE(validateTestDiscovery(later, logger)) << version;
    EXPECT_EQ(later.TestDiscovery.count("autosubset"), 0u);
  }
  // Any other version is held to the rules.
  Model other = Discovery({{"mode", Value("bogus")}}, "");
  // An empty version is not one of the skipped ones, so the bogus mode fails as it would under
  // "0.1".
  EXPECT_EQ(CodedOf(validateTestDiscovery(other, logger)),
            Rule("Invalid value for mode provided under testDiscovery directive"));
}

// Runs dynamic discovery against each subset case and checks both the error and the autosubset and
// range values stored back.
TEST(DiscoveryRulesTest, SubsetRulesOfDynamicDiscovery) {
  testing::RecordingLogger logger;
  struct Case {
    std::string name;
    models::AnyMap extra;
    std::string rule;
    std::optional<Value> autosubset;  // what is stored when it passes
    std::optional<Value> range;
  };
  // Worked outcomes: with neither key, autosubset is stored as true; a range alone stores
  // autosubset false; a null range becomes offset 0 and limit -1; an autosubset of text passes
  // unchanged.
  const Case cases[] = {
      {"neither", {}, "", Value(true), std::nullopt},
      {"autosubset true only", {{"autosubset", Value(true)}}, "", Value(true), std::nullopt},
      {"autosubset false only",
       {{"autosubset", Value(false)}},
       "Either of autosubset=true or range must be provided",
       {},
       {}},
      {"autosubset text only", {{"autosubset", Value("no")}}, "", Value("no"), std::nullopt},
      {"range only", {{"range", Range(Value(2), Value(9))}}, "", Value(false), Range(Value(2), Value(9))},
      {"empty range only", {{"range", Value()}}, "", Value(false), Range(Value(0), Value(-1))},
      {"range with autosubset false",
       {{"range", Range(Value(4), std::nullopt)}, {"autosubset", Value(false)}},
       "",
       Value(false),
       Range(Value(4), Value(-1))},
      {"range with autosubset true",
       {{"range", Range(Value(9), Value(2))}, {"autosubset", Value(true)}},
       "",
       Value(true),
       Range(Value(9), Value(2))},
      {"range fails", {{"range", Range(Value(5), Value(2))}}, "Offset cannot be greater than limit in range", {}, {}},
  };
  // Both types get the command and the args, so each type's own argument rule is met and only the
  // subset rules decide the result.
  for (const std::string type : {"raw", "automatic"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(type + ": " + c.name);
      models::AnyMap entries = c.extra;
      entries["mode"] = Value("dynamic");
      entries["type"] = Value(type);
      entries["command"] = Value("ls");
      entries["args"] = Value(Value::Map{});
      Model m = Discovery(entries);
      auto err = validateTestDiscovery(m, logger);
      if (!c.rule.empty()) {
        EXPECT_EQ(CodedOf(err), Rule(c.rule));
        // A failing case stops here, since nothing stored in the model is expected after an error.
        continue;
      }
      ASSERT_FALSE(err) << err.Error();
      EXPECT_EQ(m.TestDiscovery.at("autosubset"), *c.autosubset);
      if (c.range) {
        EXPECT_EQ(m.TestDiscovery.at("range"), *c.range);
      } else {
        // Without a given range, none is added, even though autosubset is filled in.
        EXPECT_EQ(m.TestDiscovery.count("range"), 0u);
      }
    }
  }
  // Static discovery has no subset.
  Model stat = Discovery({{"type", Value("raw")}, {"command", Value("ls")}, {"autosubset", Value(false)}});
  ASSERT_FALSE(validateTestDiscovery(stat, logger));
}

// Calls validateRange directly; each passing case must leave both offset and limit stored back as
// integers.
TEST(DiscoveryRulesTest, RangeRules) {
  struct Case {
    std::string name;
    Value range;
    std::string rule;
    // The offset and limit that are expected to be written back when the case passes.
    std::pair<int64_t, int64_t> stored;
  };
  // Offset 0 with limit -1 passes, yet offset 3 with limit -1 fails the comparison; a missing
  // limit is stored as -1 without failing it, as with offset 4. Text values fall back to the
  // defaults, and the fraction 1.5 is dropped to offset 0 while limit 8 is kept.
  const Case cases[] = {
      {"offset above limit", Range(Value(5), Value(2)), "Offset cannot be greater than limit in range", {}},
      {"the whole range", Range(Value(0), Value(-1)), "", {0, -1}},
      {"offset with limit -1", Range(Value(3), Value(-1)), "Offset cannot be greater than limit in range", {}},
      {"equal", Range(Value(3), Value(3)), "", {3, 3}},
      {"negative offset", Range(Value(-2), Value(4)), "Value of offset should be greater than or equal to 0", {}},
      {"both negative", Range(Value(-5), Value(-3)), "Value of offset should be greater than or equal to 0", {}},
      {"only offset", Range(Value(4), std::nullopt), "", {4, -1}},
      {"only negative offset",
       Range(Value(-1), std::nullopt),
       "Value of offset should be greater than or equal to 0",
       {}},
      {"only limit", Range(std::nullopt, Value(7)), "", {0, 7}},
      {"only limit -5", Range(std::nullopt, Value(-5)), "Value of limit should be greater than or equal to -1", {}},
      {"neither", Range(std::nullopt, std::nullopt), "", {0, -1}},
      {"null", Value(), "", {0, -1}},
      {"texts are no numbers", Range(Value("3"), Value("x")), "", {0, -1}},
      {"fractions are no whole numbers", Range(Value(1.5), Value(8)), "", {0, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A logger per case lets the warning check see only this case's messages.
    testing::RecordingLogger logger;
    Model m = Discovery({{"range", c.range}});
    auto err = validateRange(m, logger);
    if (!c.rule.empty()) {
      EXPECT_EQ(CodedOf(err), Rule(c.rule));
      continue;
    }
    ASSERT_FALSE(err) << err.Error();
    const Value& range = m.TestDiscovery.at("range");
    ASSERT_TRUE(range.IsMap());
    ASSERT_TRUE(range.Find("offset")->IsInt());
    ASSERT_TRUE(range.Find("limit")->IsInt());
    EXPECT_EQ(range.Find("offset")->AsInt(), c.stored.first);
    EXPECT_EQ(range.Find("limit")->AsInt(), c.stored.second);
    // A map, null or empty range is never reported as a warning, even when its values are dropped
    // for defaults.
    EXPECT_TRUE(logger.Messages(Level::Warn).empty());
  }
}

TEST(DiscoveryRulesTest, RangeValuesReadAreLoggedAtDebugLevel) {
  testing::RecordingLogger logger;
  Model m = Discovery({{"range", Range(std::nullopt, Value(6))}});
  ASSERT_FALSE(validateRange(m, logger));
  // The defaulted offset is logged too, and offset comes before limit.
  EXPECT_EQ(logger.Messages(Level::Debug), (std::vector<std::string>{"Value of offset is 0", "Value of limit is 6"}));
}

TEST(DiscoveryRulesTest, RangeOfAnotherShapeIsReplacedByTheWholeRangeWithAWarning) {
  // An integer, a text and a list are all not maps, so each is replaced by offset 0 and limit -1
  // instead of failing validation.
  for (const Value& odd : {Value(5), Value("0-10"), Value(std::vector<std::string>{"1", "2"})}) {
    SCOPED_TRACE(odd.String());
    testing::RecordingLogger logger;
    Model m = Discovery({{"range", odd}});
    ASSERT_FALSE(validateRange(m, logger));
    EXPECT_EQ(m.TestDiscovery.at("range"), Range(Value(0), Value(-1)));
    EXPECT_EQ(logger.Messages(Level::Warn),
              std::vector<std::string>{
                  "range under testDiscovery must be a mapping of offset and limit; using offset 0 and limit -1"});
  }
}

}  // namespace
}  // namespace quorvex::yamlconfigmanager
