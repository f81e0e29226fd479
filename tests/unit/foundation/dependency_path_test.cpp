#include "foundation/downloads/dependency_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/recording_runner.h"
#include "common/scoped_env.h"
#include "common/system_forms.h"
#include "common/tool_program.h"
#include "foundation/config/config.h"
#include "support/context.h"

namespace quorvex::downloads {
namespace {

using ScopedVar = testing::ScopedEnv;

// The helper `name` in the work folder under `root`, as the running system
// names a program there.
std::string InWorkFolder(const std::string& root, const std::string& name) {
  return testing::Native(testing::ProgramName(root + "/.quorvex/" + name));
}

TEST(GetDependencyBinaryPath, WorkFolderOrDockerProgram) {
  const support::Context bg = support::Context::Background();
  testing::RecordingRunner runner;
  {
    ScopedVar docker("CLI_DOCKER_MODE", std::nullopt);
    EXPECT_EQ(testing::Native(GetDependencyBinaryPath(bg, runner, "/proj", "fennick")),
              InWorkFolder("/proj", "fennick"));
  }
  {
    ScopedVar docker("CLI_DOCKER_MODE", std::nullopt);
    config::Config cfg;
    cfg.TargetDirectory = "/proj/app";
    EXPECT_EQ(testing::Native(GetDependencyBinaryPath(bg, runner, cfg, "azcopy")),
              InWorkFolder(std::filesystem::absolute("/proj/app").string(), "azcopy"));
  }
  {
    ScopedVar docker("CLI_DOCKER_MODE", "TRUE");  // only exactly "true" counts
    EXPECT_EQ(testing::Native(GetDependencyBinaryPath(bg, runner, "/proj", "fennick")),
              InWorkFolder("/proj", "fennick"));
  }
  // Outside docker mode nothing runs.
  EXPECT_TRUE(runner.Specs().empty());

  ScopedVar docker("CLI_DOCKER_MODE", "true");
  runner.Answer("goodtool", testing::Printed("goodtool 1.0\n"));
  runner.Answer("badtool", testing::ExitedWith(3));
  EXPECT_EQ(GetDependencyBinaryPath(bg, runner, "/proj", "goodtool"), testing::ProgramName("goodtool"));
  EXPECT_EQ(testing::Native(GetDependencyBinaryPath(bg, runner, "/proj", "badtool")), InWorkFolder("/proj", "badtool"));
  // The probe is the program from the search path, asked for its version
  // within the probe's limit.
  const auto specs = runner.Specs();
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(execute::Argv(specs[0]), (std::vector<std::string>{"goodtool", "--version"}));
  EXPECT_EQ(specs[0].timeLimit, execute::kVersionProbeLimit);

  // An interrupted probe (the run ended) falls back to the work folder.
  auto [ended, cancel] = support::WithCancel(bg);
  cancel();
  EXPECT_EQ(testing::Native(GetDependencyBinaryPath(ended, runner, "/proj", "goodtool")),
            InWorkFolder("/proj", "goodtool"));
}

}  // namespace
}  // namespace quorvex::downloads
