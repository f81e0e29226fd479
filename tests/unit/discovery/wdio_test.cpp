#include "discovery/frameworks/javascript/wdio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "builder_kit.h"
#include "common/quick_clients.h"
#include "common/recording_logger.h"
#include "common/recording_runner.h"
#include "common/scoped_env.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "log_lines.h"
#include "platform/temp_folder.h"

namespace quorvex::javascript {
namespace {

namespace fs = std::filesystem;
using lumber::Level;
using testing::Contains;

class WdioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempFolder::Make("wdio-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<platform::TempFolder>(std::move(*dir));
    cfg_.TargetDirectory = dir_->path();
    job_.Framework.Name = "wdio/mocha";
    // Judged without the minimum, a version is valid when it is at least the
    // newest.
    assets_.ranges["wdio-runner"] = testing::Range("1.0.0", "2.3.4");
  }
  std::string Dir() const { return dir_->path(); }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(fs::path(Dir()) / name, std::ios::binary) << text;
  }
  std::unique_ptr<wdioFramework> Builder() {
    return std::make_unique<wdioFramework>(wdioFramework::Deps{.yamlConfig = job_,
                                                               .cfg = cfg_,
                                                               .logger = logger_,
                                                               .assetManager = assets_,
                                                               .runner = runner_,
                                                               .th = th_,
                                                               .clients = clients_});
  }
  support::error RunSetup() {
    auto builder = Builder();
    if (auto err = builder->Validate(support::Context::Background())) return err;
    return builder->Setup(support::Context::Background(), Dir());
  }

  testing::ScopedEnv foreman_{"QUORVEX_FOREMAN", std::nullopt};
  std::unique_ptr<platform::TempFolder> dir_;
  config::Config cfg_;
  testing::RecordingLogger logger_;
  testing::FixedAssets assets_;
  testing::RecordingRunner runner_;
  terminal::TerminalHelper th_;
  testing::QuickClients clients_;
  models::ZentrailYamlConfig job_;
};

TEST(WdioFlags, SelectionFlagsAreRenamedForTheDiscoveryRun) {
  EXPECT_EQ(ReplaceFlags({"--spec", " --suite ", "--specs", "--suites", "--spec=a.js", "--suites=smoke", "--specsx",
                          "--specs-extra=1", "--logLevel=info", " x "}),
            (std::vector<std::string>{"--ospec", "--osuite", "--ospecs", "--osuites", "--ospec=a.js", "--osuites=smoke",
                                      "--specsx", "--specs-extra=1", "--logLevel=info", "x"}));
}

TEST(WdioFlags, TheTestSelectorFollowsTheDiscoveryType) {
  struct Case {
    std::string type;
    std::string test;
    std::vector<std::string> selector;
  } cases[] = {
      {"spec", "specs/a.js", {"--spec", "\"specs/a.js\""}},
      {"file", "specs/a \"b\".js", {"--spec", "\"specs/a \\\"b\\\".js\""}},
      {"wdiosuite", "smoke", {"--suite", "\"smoke\""}},
      {"method", "specs/a.js##logs in", {"--spec", "\"specs/a.js\"", "--locators", "\"specs/a.js##logs in\""}},
      {"test", "##logs in", {"--locators", "\"##logs in\""}},
      {"suite", "login", {"--locators", "\"login\""}},
  };
  for (const auto& c : cases) EXPECT_EQ(TestSelector(c.type, c.test), c.selector) << c.type << " " << c.test;
}

TEST_F(WdioTest, ValidateDefaultsTheDiscoveryTypeAndRefusesOthers) {
  ASSERT_FALSE(Builder()->Validate(support::Context::Background()));
  EXPECT_EQ(job_.Framework.DiscoveryType, "spec");

  job_.Framework.DiscoveryType = "Spec";
  support::error err = Builder()->Validate(support::Context::Background());
  const errs::Err* coded = errs::AsErr(err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code, "ERR::YML::VAL");
  EXPECT_EQ(coded->Message, "Invalid yaml content: Invalid value provided for discovery type for framework wdio/mocha");
}

// Which packages the package manager is asked for, and how, from the lock
// file and the versions package.json declares.
TEST_F(WdioTest, MissingOrOutdatedRunnerPackagesAreInstalledExactlyAtTheNewestVersion) {
  struct Case {
    std::string name;
    std::string lockFile;
    std::string manifest;              // empty: none
    std::vector<std::string> install;  // empty: nothing runs
  } cases[] = {
      {"yarn, nothing declared",
       "yarn.lock",
       R"({"name": "p"})",
       {"yarn", "add", "--dev", "--exact", "@vendrel/quorvex-mocha-runner@2.3.4", "wdio-quorvex-framework@2.3.4"}},
      {"pnpm, one up to date",
       "pnpm-lock.yaml",
       R"({"devDependencies": {"wdio-quorvex-framework": "2.3.4", "@vendrel/quorvex-mocha-runner": "2.0.0"}})",
       {"pnpm", "add", "--save-dev", "--save-exact", "@vendrel/quorvex-mocha-runner@2.3.4"}},
      {"npm, the dev dependency's version counts",
       "",
       R"({"dependencies": {"wdio-quorvex-framework": "1.0.0", "@vendrel/quorvex-mocha-runner": "3.0.0"},
           "devDependencies": {"wdio-quorvex-framework": "2.4.0"}})",
       {}},
      {"npm, a range is not a version",
       "",
       R"({"devDependencies": {"wdio-quorvex-framework": "^2.3.4", "@vendrel/quorvex-mocha-runner": "2.3.4"}})",
       {"npm", "install", "--save-dev", "--save-exact", "wdio-quorvex-framework@2.3.4"}},
      {"no package.json",
       "",
       "",
       {"npm", "install", "--save-dev", "--save-exact", "@vendrel/quorvex-mocha-runner@2.3.4",
        "wdio-quorvex-framework@2.3.4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Dir());
    fs::create_directories(Dir());
    if (!c.lockFile.empty()) Write(c.lockFile, "");
    if (!c.manifest.empty()) Write("package.json", c.manifest);
    const size_t before = runner_.Specs().size();
    ASSERT_FALSE(RunSetup());
    const auto commands = runner_.Commands();
    const std::vector<std::vector<std::string>> ran(commands.begin() + before, commands.end());
    if (c.install.empty()) {
      EXPECT_TRUE(ran.empty());
      continue;
    }
    ASSERT_EQ(ran, (std::vector<std::vector<std::string>>{c.install}));
    EXPECT_EQ(runner_.Specs().back().dir, Dir());
    EXPECT_TRUE(fs::is_regular_file(fs::path(Dir()) / ".quorvex" / "test.js"));
  }
  EXPECT_TRUE(Contains(logger_.Messages(Level::Error), "failed to detect install dependencies install all deps"));
  EXPECT_TRUE(Contains(logger_.Messages(Level::Debug), "All runner dependencies up to date"));
  EXPECT_TRUE(
      Contains(logger_.Messages(Level::Debug),
               "Trying to install missing deps @vendrel/quorvex-mocha-runner@2.3.4 wdio-quorvex-framework@2.3.4 "));
}

TEST_F(WdioTest, JasmineWantsItsOwnRunnerPackage) {
  job_.Framework.Name = "wdio/jasmine";
  ASSERT_FALSE(RunSetup());
  ASSERT_EQ(runner_.Commands().size(), 1u);
  EXPECT_EQ(runner_.Commands()[0][4], "@vendrel/quorvex-jasmine-runner@2.3.4");
}

TEST_F(WdioTest, ForemanModeOrSkipInstallAsksNothingAndInstallsNothing) {
  for (bool foreman : {true, false}) {
    SCOPED_TRACE(foreman);
    testing::ScopedEnv env("QUORVEX_FOREMAN", foreman ? std::optional<std::string>("1") : std::nullopt);
    job_.Framework.Args.emplace().SkipInstall = !foreman;
    ASSERT_FALSE(RunSetup());
    EXPECT_TRUE(assets_.asked.empty());
    EXPECT_TRUE(runner_.Specs().empty());
    EXPECT_TRUE(fs::is_regular_file(fs::path(Dir()) / ".quorvex" / "test.js"));
  }
}

TEST_F(WdioTest, AFailedInstallFailsTheSetUpWithTheManualHint) {
  runner_.Answer("npm", testing::ExitedWith(1, "registry unreachable"));
  support::error err = RunSetup();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "exit status 1");
  EXPECT_TRUE(
      Contains(logger_.Messages(Level::Error),
               "failed to install runners as dev dependencies, error: exit status 1, stderr registry unreachable "));
  EXPECT_TRUE(Contains(logger_.Messages(Level::Info),
                       "Please try manually installing the following dev dependencies "
                       "@vendrel/quorvex-mocha-runner@2.3.4 wdio-quorvex-framework@2.3.4 "));
}

TEST_F(WdioTest, ANewestVersionThatIsNotAVersionInstallsNothing) {
  for (const std::string max : {"2.3.4; rm -rf .", "latest", ""}) {
    SCOPED_TRACE(max);
    assets_.ranges["wdio-runner"].Max = max;
    support::error err = RunSetup();
    ASSERT_TRUE(err);
    ASSERT_NE(errs::AsErr(err), nullptr) << err.Error();
    EXPECT_EQ(errs::AsErr(err)->Code, "ERR::VER::INV");
    EXPECT_TRUE(runner_.Specs().empty());
  }
}

TEST_F(WdioTest, TheDiscoveryLineRunsTheProjectsWebdriverIOWithTheFlagsRenamed) {
  Write("yarn.lock", "");
  job_.Framework.Flags = {"--spec=specs/login.js", " --logLevel=info "};
  job_.Framework.DiscoveryFlags = {"--suite", "smoke"};
  job_.Framework.DiscoveryType = "method";
  auto builder = Builder();
  ASSERT_FALSE(builder->Validate(support::Context::Background()));
  ASSERT_FALSE(builder->Setup(support::Context::Background(), Dir()));
  auto command = builder->GetDiscoveryCommandAndArgs(support::Context::Background());
  ASSERT_TRUE(command.ok());
  const std::string spec = (fs::path(Dir()) / ".quorvex" / "test.js").string();
  EXPECT_EQ(*command, execute::Command{execute::CommandLine{
                          .line = "yarn exec wdio run --qvx-runner mocha --framework quorvex --discovery-type method "
                                  "--ospec=specs/login.js "
                                  "--logLevel=info --osuite smoke --mode discovery --maxInstances 1 --spec " +
                                  spec}});
  EXPECT_EQ(job_.Framework.BaseCommand, "yarn exec wdio run");
  EXPECT_TRUE(builder->RequiresAPIServer());

  EXPECT_EQ(builder->GetExecutionCommand("specs/a.js##logs in", false),
            "yarn exec wdio run --qvx-runner mocha --framework quorvex --discovery-type method "
            "--spec=specs/login.js  --logLevel=info  --mode execution --spec \"specs/a.js\" --locators "
            "\"specs/a.js##logs in\"");
}

TEST_F(WdioTest, NpmWithoutNpxRunsTheProjectsCopyWhileTheJobFileKeepsItRelative) {
  testing::ScopedEnv path("PATH", Dir());  // no npx there
  auto builder = Builder();
  ASSERT_FALSE(builder->Validate(support::Context::Background()));
  ASSERT_FALSE(builder->Setup(support::Context::Background(), Dir()));
  auto command = builder->GetDiscoveryCommandAndArgs(support::Context::Background());
  ASSERT_TRUE(command.ok());
  const std::string program = (fs::path(Dir()) / "node_modules" / ".bin" / "wdio").string();
  const auto* line = std::get_if<execute::CommandLine>(&*command);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->line.rfind(program + " --qvx-runner mocha --framework quorvex --discovery-type spec ", 0), 0u)
      << line->line;
  EXPECT_EQ(job_.Framework.BaseCommand, (fs::path("node_modules") / ".bin" / "wdio").string());
}

TEST_F(WdioTest, AGivenBaseCommandIsKept) {
  job_.Framework.BaseCommand = "node ./run-wdio.js";
  auto builder = Builder();
  auto command = builder->GetDiscoveryCommandAndArgs(support::Context::Background());
  ASSERT_TRUE(command.ok());
  const auto* line = std::get_if<execute::CommandLine>(&*command);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->line.rfind("node ./run-wdio.js --qvx-runner mocha ", 0), 0u) << line->line;
  EXPECT_EQ(job_.Framework.BaseCommand, "node ./run-wdio.js");
}

}  // namespace
}  // namespace quorvex::javascript
