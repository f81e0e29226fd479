#include "foundation/downloads/dependency_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/recording_runner.h"
#include "common/scoped_env.h"
#include "foundation/config/config.h"
#include "support/context.h"

namespace quorvex::downloads {
namespace {

using ScopedVar = testing::ScopedEnv;

TEST(GetDependencyBinaryPath, WorkFolderOrDockerProgram) {
  const support::Context bg = support::Context::Background();
  testing::RecordingRunner runner;
  {
    ScopedVar docker("CLI_DOCKER_MODE", std::nullopt);
    EXPECT_EQ(GetDependencyBinaryPath(bg, runner, "/proj", "fennick"), "/proj/.quorvex/fennick");
  }
  {
    ScopedVar docker("CLI_DOCKER_MODE", std::nullopt);
    config::Config cfg;
    cfg.TargetDirectory = "/proj/app";
    EXPECT_EQ(GetDependencyBinaryPath(bg, runner, cfg, "azcopy"), "/proj/app/.quorvex/azcopy");
  }
  {
    ScopedVar docker("CLI_DOCKER_MODE", "TRUE");  // only exactly "true" counts
    EXPECT_EQ(GetDependencyBinaryPath(bg, runner, "/proj", "fennick"), "/proj/.quorvex/fennick");
  }
  // Outside docker mode nothing runs.
  EXPECT_TRUE(runner.Specs().empty());

  ScopedVar docker("CLI_DOCKER_MODE", "true");
  runner.Answer("goodtool", testing::Printed("goodtool 1.0\n"));
  runner.Answer("badtool", testing::ExitedWith(3));
  EXPECT_EQ(GetDependencyBinaryPath(bg, runner, "/proj", "goodtool"), "goodtool");
  EXPECT_EQ(GetDependencyBinaryPath(bg, runner, "/proj", "badtool"), "/proj/.quorvex/badtool");
  // The probe is the program from the search path, asked for its version
  // within the probe's limit.
  const auto specs = runner.Specs();
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(execute::Argv(specs[0]), (std::vector<std::string>{"goodtool", "--version"}));
  EXPECT_EQ(specs[0].timeLimit, execute::kVersionProbeLimit);

  // An interrupted probe (the run ended) falls back to the work folder.
  auto [ended, cancel] = support::WithCancel(bg);
  cancel();
  EXPECT_EQ(GetDependencyBinaryPath(ended, runner, "/proj", "goodtool"), "/proj/.quorvex/goodtool");
}

}  // namespace
}  // namespace quorvex::downloads
