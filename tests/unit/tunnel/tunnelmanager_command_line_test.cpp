/*
 * Checks the helpers that assemble a tunnel instance's command line: splitting extra arguments,
 * the verbose test, the shared argument list, the per-instance port and log arguments, key masking
 * and environment names. Whole vectors are compared, so the order of arguments is part of each
 * check.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/global/global.h"
#include "tunnel/tunnelmanager/command_line.h"
#include "common/built_in_endpoints.h"

namespace quorvex::tunnelmanager {
namespace {

using Args = std::vector<std::string>;

TEST(TunnelCommandLine, ExtraArgumentsSplitAtEverySingleBlank) {
  // Splitting at each single blank means a double blank gives an empty element, and a leading or
  // trailing blank gives an empty first or last one. An empty string stays one empty element.
  const std::pair<Args, Args> cases[] = {
      {{}, {}},
      {{"--verbose"}, {"--verbose"}},
      {{"--flag  value"}, {"--flag", "", "value"}},
      {{"-v --proxy-host", "x"}, {"-v", "--proxy-host", "x"}},
      {{" lead", "trail "}, {"", "lead", "trail", ""}},
      {{""}, {""}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SplitExtraArgs(in), want) << ::testing::PrintToString(in);
}

TEST(TunnelCommandLine, VerboseNeedsAWholeElement) {
  EXPECT_TRUE(EnableVerbose({"--x", "-v"}));
  EXPECT_TRUE(EnableVerbose({"--verbose"}));
  // Only whole elements match, so a flag inside an element that has not been split does not count.
  EXPECT_FALSE(EnableVerbose({"-v --proxy-host"}));
  EXPECT_FALSE(EnableVerbose({"-V", "verbose", "--verbose=true"}));
  EXPECT_FALSE(EnableVerbose({}));
}

TEST(TunnelCommandLine, CommonArgumentsInTheirOrder) {
  CommonArgsSpec spec{.user = "u",
                      .key = "k",
                      .callbackPort = 4321,
                      .tunnelEnv = "zr-prod",
                      .tunnelName = "abc",
                      .count = 1,
                      .extraArgs = {"--a  b"}};
  const Args single = {
      "--user", "u",       "--key",        "k",   "--quoCallbackURL",   "http://127.0.0.1:4321/started",
      "--env",  "zr-prod", "--tunnelName", "abc", "--retry-on-failure", "--a",
      "",       "b"};
  EXPECT_EQ(CommonArgs(spec), single);

  spec.count = 2;
  Args balanced = single;
  // Index 11 is just after --retry-on-failure, so with two instances --load-balanced sits between
  // that flag and the split extras.
  balanced.insert(balanced.begin() + 11, "--load-balanced");
  EXPECT_EQ(CommonArgs(spec), balanced);

  spec.count = 0;
  spec.extraArgs.clear();
  // With count 0 and no extras the list ends at --retry-on-failure, with no --load-balanced after
  // it.
  EXPECT_EQ(CommonArgs(spec), Args(single.begin(), single.begin() + 11));
}

TEST(TunnelCommandLine, EachInstanceGetsItsOwnPortAndLogFile) {
  const Args common = {"--user", "u"};
  const std::string log = InstanceLogFile("/t", "abc", 3);
  EXPECT_EQ(log, (std::filesystem::path("/t") / "logs" / "tunnel" / "abc-3.log").string());
  EXPECT_EQ(InstanceArgs(common, 5555, log), (Args{"--user", "u", "--infoAPIPort", "5555", "--logFile", log}));
  // InstanceArgs leaves the shared list as it was.
  EXPECT_EQ(common, (Args{"--user", "u"}));
}

TEST(TunnelCommandLine, TheKeyIsMaskedForLogs) {
  EXPECT_EQ(MaskKey({"--user", "u", "--key", "s3cret", "--x", "--key", "again"}),
            (Args{"--user", "u", "--key", "********", "--x", "--key", "********"}));
  EXPECT_EQ(MaskKey({"--key"}), Args{"--key"});
}

TEST(TunnelCommandLine, TunnelEnvironmentNames) {
  testing::RestoreBuiltInEndpoints();
  EXPECT_EQ(TunnelEnv("prod"), "zr-prod");
  EXPECT_EQ(TunnelEnv("stage"), "zr-stage");
  EXPECT_EQ(TunnelEnv("dev"), "zr-stage");
  EXPECT_EQ(TunnelEnv("preprod"), "zr-preprod");
  EXPECT_EQ(TunnelEnv("elsewhere"), "zr-prod");
}

}  // namespace
}  // namespace quorvex::tunnelmanager
