// A job file that uses every key of every record decodes and encodes back to
// the expected YAML byte for byte, and to the expected JSON.
#include <gtest/gtest.h>

#include "jobfile/models/yaml_schema.h"
#include "models_test_support.h"

namespace quorvex::models {
namespace {

const support::DecodeContext& FixtureEnv() {
  static const support::DecodeContext options = WithEnv({{"QVX_TUNNEL", "True"}, {"CY_PROXY", "1"}});
  return options;
}

ZentrailYamlConfig LoadFull() {
  ZentrailYamlConfig cfg;
  auto err = FromYaml(ReadFixture("full_job.yaml"), cfg, FixtureEnv());
  EXPECT_FALSE(err) << err.Error();
  return cfg;
}

TEST(GoldenTest, FullJobEncodesToExpectedYaml) {
  EXPECT_EQ(ToYaml(LoadFull()), ReadFixture("full_job.expected.yaml"));
}

TEST(GoldenTest, FullJobEncodesToExpectedJson) {
  EXPECT_EQ(ToJson(LoadFull(), 4) + "\n", ReadFixture("full_job.expected.json"));
}

TEST(GoldenTest, WrittenYamlReadsBackToTheSameModel) {
  ZentrailYamlConfig again;
  auto err = FromYaml(ReadFixture("full_job.expected.yaml"), again, WithEnv({}));
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(ToYaml(again), ReadFixture("full_job.expected.yaml"));
}

TEST(GoldenTest, WrittenJsonReadsBackToTheSameModel) {
  ZentrailYamlConfig fromJson;
  auto err = FromServiceJson(ReadFixture("full_job.expected.json"), fromJson, WithEnv({}));
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(ToJson(fromJson, 4) + "\n", ReadFixture("full_job.expected.json"));
}

TEST(GoldenTest, DecodedValuesKeepTheirRawText) {
  ZentrailYamlConfig cfg = LoadFull();
  EXPECT_EQ(cfg.Version, "0.1");
  EXPECT_EQ(cfg.Key, "123");
  EXPECT_EQ(cfg.Env.at("PORT"), "8080");
  EXPECT_EQ(cfg.Framework.Version, "2.1.0");
  EXPECT_EQ(cfg.Runtime.at(0).Version, "18");
  EXPECT_TRUE(cfg.Tunnel.GetBoolValue());
  EXPECT_TRUE(cfg.CypressOps->DedicatedProxy.Value);
  EXPECT_EQ(cfg.Vars.at("count"), support::Value(int64_t{5}));
  EXPECT_EQ(cfg.Vars.at("text"), support::Value("0.1"));
  ASSERT_EQ(cfg.PlatformConfig->Platform.size(), 1u);
  EXPECT_EQ(cfg.PlatformConfig->Platform[0].Capabilities.at("resolution"), support::Value("1920x1080"));
  EXPECT_EQ(cfg.PlatformConfig->Platform[0].Capabilities.size(), 2u);
  EXPECT_EQ(cfg.PlatformConfig->Config.Capabilities.at("idleTimeout"), support::Value(int64_t{300}));
}

// Every field that is always written shows up with its zero value; every
// field that is omitted when empty is absent.
TEST(GoldenTest, MinimalJobWritesOnlyAlwaysWrittenKeys) {
  ZentrailYamlConfig cfg;
  auto err = FromYaml(test_util::ReadFixture("minimal_job.yaml"), cfg, test_util::WithEnv({}));
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(ToYaml(cfg), test_util::ReadFixture("minimal_job.expected.yaml"));
  EXPECT_EQ(ToJson(cfg, 4) + "\n", test_util::ReadFixture("minimal_job.expected.json"));
}

}  // namespace
}  // namespace quorvex::models
