/*
 * Tests the analyze command through its parsed flags. A fixture points the command at a temporary
 * project, clears the job-file and no-track variables, sets CI and the log folder, and calls
 * runAnalyze with a recording run step. That step loads the configuration from the command and
 * keeps the job file and the untracked setting, so a test can see what a --remote run would have
 * run. The last test uses the real root run step with a context that is already cancelled.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cmd/analyze.h"
#include "cmd/root.h"
#include "common/quick_clients.h"
#include "common/scoped_env.h"
#include "common/service_test.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/config/config.h"
#include "platform/temp_folder.h"

namespace quorvex::cmd {
namespace {

// The root command's run step as the demo job reaches it: the settings it
// would run with.
class RecordingRunStep final : public RunStep {
 public:
  // Loads the config from the command, records the job file and untracked setting a run would use,
  // and returns the preset result so the caller can check it is passed through unchanged.
  support::error Run(const support::Context&, cli::Command& cmd, const Args&) override {
    ++calls;
    auto cfg = config::Load(cmd);
    if (!cfg.ok()) return cfg.err();
    jobFile = cfg->YamlConfigFile;
    untracked = cfg->NoTrackJob;
    return result;
  }
  int calls = 0;
  std::string jobFile;
  bool untracked = false;
  support::error result;
};

// dir is declared first because logs reads its path during initialisation.
struct Fixture {
  platform::TempFolder dir = *platform::TempFolder::Make("qvx-analyze-");
  testing::ScopedEnv yml{"JQW_YML_CONFIG_FILE", std::nullopt};
  testing::ScopedEnv track{"JQW_NO_TRACK", std::nullopt};
  testing::ScopedEnv ci{"CI", "true"};
  testing::ScopedEnv logs{"JQW_LOGFILE", dir.path()};

  support::error Run(const std::vector<std::string>& flags, RecordingRunStep& step) {
    Interrupts interrupts;
    auto root = RootCommand(interrupts);
    root->InitDefaultCommands();
    std::vector<std::string> args{"analyze", "-t", dir.path(), "--local-resolver"};
    args.insert(args.end(), flags.begin(), flags.end());
    auto found = root->Find(args);
    EXPECT_TRUE(found.ok());
    std::string notices;
    // A falsy result from Parse means the flags were accepted.
    EXPECT_FALSE(found->cmd->Flags().Parse(found->args, notices));
    testing::QuickClients clients;
    execute::SystemRunner runner;
    std::FILE* out = std::tmpfile();
    auto err = runAnalyze(support::Context::Background(), *found->cmd, {},
                          {.runStep = step, .clients = clients, .runner = runner, .out = out});
    std::fclose(out);
    return err;
  }
};

TEST(CmdAnalyze, RemoteRunsTheDemoJobUntrackedThroughTheRunStep) {
  Fixture f;
  std::ofstream(std::filesystem::path(f.dir.path()) / "main.py") << "print(1)\n";
  RecordingRunStep step;
  step.result = support::New("the run's own result");
  // The run step's error comes back unchanged, the demo job file sits under .quorvex in the
  // target, and the job runs untracked.
  auto err = f.Run({"--remote"}, step);
  EXPECT_EQ(err.Error(), "the run's own result");
  EXPECT_EQ(step.calls, 1);
  EXPECT_EQ(step.jobFile, (std::filesystem::path(f.dir.path()) / ".quorvex" / "quorvix_demo.yml").string());
  EXPECT_TRUE(step.untracked);
  // The analysis failed (an unsupported language): no record.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(f.dir.path()) / ".quorvex/analyze_result.json"));
}

TEST(CmdAnalyze, LogFileGoesToTheLogFolder) {
  Fixture f;
  RecordingRunStep step;
  // A run with only the fixture's flags succeeds and writes quorvex-analyze.log into the folder
  // named by JQW_LOGFILE.
  EXPECT_FALSE(f.Run({}, step));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(f.dir.path()) / "quorvex-analyze.log"));
}

TEST(CmdAnalyze, ConfigFlagWinsOverTheDemoFileAndWithoutRemoteNothingRuns) {
  Fixture f;
  RecordingRunStep step;
  // --config replaces the demo job file path exactly as given.
  EXPECT_FALSE(f.Run({"--remote", "--config", "my.yaml"}, step));
  EXPECT_EQ(step.jobFile, "my.yaml");

  RecordingRunStep none;
  // Without --remote the run step is never called.
  EXPECT_FALSE(f.Run({}, none));
  EXPECT_EQ(none.calls, 0);
}

// The root command's run step, as `analyze --remote` calls it, watches the
// context it is handed: one that has ended stops the run before it logs in.
class RootRunStepTest : public testing::ServiceTest<> {};

TEST_F(RootRunStepTest, ARunHandedAnEndedContextStopsBeforeItLogsIn) {
  ASSERT_NO_FATAL_FAILURE(MakeFolder("qvx-run-step-"));
  testing::ScopedEnv ci{"CI", "true"};
  testing::ScopedEnv logs{"JQW_LOGFILE", tmp_->path()};
  Interrupts interrupts(nullptr);
  auto root = RootCommand(interrupts);
  root->InitDefaultCommands();
  auto found = root->Find({"analyze", "-t", tmp_->path(), "-u", "u", "-k", "k"});
  ASSERT_TRUE(found.ok());
  std::string notices;
  ASSERT_FALSE(found->cmd->Flags().Parse(found->args, notices));

  // Only a child of the root context is cancelled. The step must return the coded interrupted
  // error without posting to the token endpoint, and the root context stays live.
  auto [ctx, cancel] = support::WithCancel(interrupts.Root());
  cancel();
  RootRunStep step(interrupts);
  support::error err = step.Run(ctx, *found->cmd, {});
  const errs::Err* coded = errs::AsErr(err);
  ASSERT_NE(coded, nullptr) << (err ? err.Error() : "nil");
  EXPECT_EQ(coded->Message, "The run was interrupted.");
  EXPECT_TRUE(fake_->Requests("POST", "*/api/user/token/auth").empty());
  EXPECT_FALSE(interrupts.Root().Done());
}

}  // namespace
}  // namespace quorvex::cmd
