/*
 * Checks the framework factory, which picks a FrameworkBuilder from a job's Version and
 * Framework.Name. The tests cover which concrete builder type comes back, whether it needs the API
 * server, and the coded YAML error for any other pairing. The fixture holds one factory over stub
 * dependencies, and Get resets the shared job model before each request. Builders keep working on
 * that model after Get, so later edits to job_ and writes made by Setup are seen on both sides.
 * One test also follows a builder's discovery command through a testDiscoverer to the recording
 * runner.
 */
#include "discovery/frameworks/frameworks.h"

#include <gtest/gtest.h>

#include "common/quick_clients.h"
#include "common/recording_logger.h"
#include "common/recording_runner.h"
#include "discovery/frameworks/engine/engine_builder.h"
#include "discovery/frameworks/java/maven.h"
#include "discovery/frameworks/java/maven_engine.h"
#include "discovery/frameworks/javascript/wdio.h"
#include "discovery/frameworks/provar/provar.h"
#include "discovery/frameworks/realdevice/appium.h"
#include "discovery/frameworks/realdevice/espresso.h"
#include "discovery/frameworks/realdevice/raw.h"
#include "discovery/frameworks/realdevice/xcui.h"
#include "discovery/frameworks/tosca/tosca.h"
#include "discovery/testdiscoverer/testdiscoverer.h"
#include "foundation/downloads/downloader.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/process.h"

namespace quorvex::frameworks {
namespace {

// The factory hands it to builders; none of those built so far asks it.
class NoAssets final : public core::AssetVersionManager {
 public:
  support::Result<core::Version> GetAssetVersion(const support::Context&, const std::string&) override {
    // Every asset version lookup fails with this message.
    return support::New("no asset versions in this test");
  }
  // Reports every version as invalid.
  support::Result<bool> IsVersionValid(const core::Version&, const std::string&, bool) override { return false; }
};

class NoDownloads final : public downloads::Downloader {
 public:
  support::error Download(const support::Context&, const std::string& url, const std::string&,
                          downloads::Payload) override {
    // Every download fails and names its URL, so a builder that tries to fetch shows up as an
    // error.
    return support::New("no downloads in this test: " + url);
  }
};

// Whether the builder is a `B`.
template <class B>
bool Is(core::FrameworkBuilder* builder) {
  // dynamic_cast yields null when the builder's dynamic type is neither B nor derived from it.
  return dynamic_cast<B*>(builder) != nullptr;
}

class FrameworkFactoryTest : public ::testing::Test {
 protected:
  support::Result<std::unique_ptr<core::FrameworkBuilder>> Get(const std::string& version, const std::string& name) {
    // The whole model is reset, so fields set by an earlier call or by a builder's Setup do not
    // carry over.
    job_ = {};
    job_.Version = version;
    job_.Framework.Name = name;
    return factory_.GetFrameworkBuilder(job_, th_, "/code");
  }

  config::Config cfg_;
  testing::RecordingLogger logger_;
  NoAssets assets_;
  testing::QuickClients clients_;
  testing::RecordingRunner runner_;
  NoDownloads downloads_;
  terminal::TerminalHelper th_;
  models::ZentrailYamlConfig job_;
  // Declared after the members it refers to, so they are already constructed when the factory is
  // built.
  framework factory_{{.cfg = cfg_,
                      .logger = logger_,
                      .assetManager = assets_,
                      .clients = clients_,
                      .runner = runner_,
                      .downloader = downloads_}};
};

TEST_F(FrameworkFactoryTest, SupportedNamesGetTheirBuilder) {
  // Versions 0.2 and 0.1 and the empty string all give the same builders.
  for (const std::string version : {"0.2", "0.1", ""}) {
    auto raw = Get(version, "raw");
    ASSERT_TRUE(raw.ok()) << raw.err().Error();
    EXPECT_NE(dynamic_cast<realdevice::rawFramework*>(raw->get()), nullptr);
    EXPECT_FALSE((*raw)->RequiresAPIServer());

    auto appium = Get(version, "appium");
    ASSERT_TRUE(appium.ok()) << appium.err().Error();
    EXPECT_NE(dynamic_cast<realdevice::appiumFramework*>(appium->get()), nullptr);
    EXPECT_FALSE((*appium)->RequiresAPIServer());
  }
  // The Maven family: the runner builder for every version but "0.3", the
  // engine builder for "0.3"; NuGet and Cypress for "0.3" only.
  for (const std::string name : {"maven/junit4", "maven/junit5", "maven/testng", "maven/cucumber"}) {
    for (const std::string version : {"0.2", "0.1", ""}) {
      auto runner = Get(version, name);
      ASSERT_TRUE(runner.ok()) << runner.err().Error();
      EXPECT_NE(dynamic_cast<java::mavenFramework*>(runner->get()), nullptr) << version << " " << name;
      EXPECT_TRUE((*runner)->RequiresAPIServer());
    }
    // Version 0.3 hands out a different builder class for the same Maven names.
    auto engineBuilder = Get("0.3", name);
    ASSERT_TRUE(engineBuilder.ok()) << engineBuilder.err().Error();
    EXPECT_NE(dynamic_cast<java::mavenFrameworkV3*>(engineBuilder->get()), nullptr) << name;
  }
  for (const std::string name : {"nuget", "cypress"}) {
    auto engineBuilder = Get("0.3", name);
    ASSERT_TRUE(engineBuilder.ok()) << engineBuilder.err().Error();
    EXPECT_NE(dynamic_cast<engine::engineFramework*>(engineBuilder->get()), nullptr) << name;
    EXPECT_TRUE((*engineBuilder)->RequiresAPIServer());
  }

  // The builder works on the run's model.
  auto raw = Get("0.2", "raw");
  ASSERT_TRUE(raw.ok());
  // A falsy error means Setup succeeded; it then has set TestType on job_ and logged the version
  // at debug level first.
  ASSERT_FALSE((*raw)->Setup(support::Context::Background(), "/code"));
  EXPECT_EQ(job_.TestType, "raw");
  EXPECT_EQ(logger_.Messages(lumber::Level::Debug).front(), "version: 0.2");
}

// What a builder names as its discovery command is what the discovery runner
// starts: the job file's line through the shell, in the target directory,
// with the discovery helper told the target OS; its output is the test list.
TEST_F(FrameworkFactoryTest, TheBuildersDiscoveryCommandReachesTheRunner) {
  // Raw passes the job file's line through unchanged. Appium puts a quoted --targetOs option,
  // built from Runson, right after the program, leaving two spaces before it.
  struct Case {
    std::string name;
    std::string command;
    std::string started;  // the line the shell is given
  } cases[] = {
      {"raw", "./list-tests.sh --suite 'smoke run'", "./list-tests.sh --suite 'smoke run'"},
      {"appium", "./bin/fennick.exe --query 'tag == a'",
       "./bin/fennick.exe  " + platform::ShellQuote("--targetOs=linux os") + " --query 'tag == a'"},
  };
  cfg_.TargetDirectory = "/code";
  // Used as the expected run directory below, because the runner receives this resolved form
  // rather than "/code".
  const auto dir = cfg_.GetTargetDirectory();  // absolute, as the platform spells it
  ASSERT_TRUE(dir.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordingRunner runner;
    // The answer is keyed by the full shell line, so only the expected line gets this output. Its
    // lines are trimmed and blank ones dropped, which gives t1 and t2.
    runner.Answer(c.started, testing::Printed("t1\n  t2  \n\n"));
    testdiscoverer::testDiscoverer discoverer({.cfg = cfg_, .logger = logger_, .th = th_, .runner = runner});
    auto builder = Get("0.2", c.name);
    ASSERT_TRUE(builder.ok()) << builder.err().Error();
    // Set after Get because the builder reads Runson and the discovery command from job_ when it
    // is asked for the command.
    job_.Runson = "linux os";
    job_.TestDiscovery["command"] = c.command;
    auto command = (*builder)->GetDiscoveryCommandAndArgs(support::Context::Background());
    ASSERT_TRUE(command.ok()) << command.err().Error();

    auto found = discoverer.DiscoverWithFramework(support::Context::Background(), job_, *command, nullptr);
    ASSERT_FALSE(found.err) << found.err.Error();
    EXPECT_EQ(found.tests, (std::vector<std::string>{"t1", "t2"}));
    const auto specs = runner.Specs();
    ASSERT_EQ(specs.size(), 1u);
    const auto* line = std::get_if<execute::CommandLine>(&specs[0].command);
    ASSERT_NE(line, nullptr) << "a job file's command goes through the shell";
    EXPECT_EQ(line->line, c.started);
    // A shell line carries no separate arguments and no standard input.
    EXPECT_TRUE(line->args.empty());
    EXPECT_EQ(specs[0].dir, *dir);
    EXPECT_FALSE(specs[0].stdinData.has_value());
  }
}

TEST_F(FrameworkFactoryTest, EachRunnerNameGetsItsBuilderAndSaysWhetherItNeedsTheAPIServer) {
  struct Case {
    std::string name;
    bool apiServer;
    bool (*is)(core::FrameworkBuilder*);
  };
  // tosca and ttaforsap share one builder class.
  const Case cases[] = {
      {"wdio/mocha", true, &Is<javascript::wdioFramework>},
      {"wdio/jasmine", true, &Is<javascript::wdioFramework>},
      {"provar", false, &Is<provar::provarFrameWork>},
      {"tosca", false, &Is<tosca::toscaFrameWork>},
      {"ttaforsap", false, &Is<tosca::toscaFrameWork>},
      {"android/espresso", false, &Is<realdevice::espressoFramework>},
      {"ios/xcui", false, &Is<realdevice::xcuiFramework>},
  };
  for (const auto& c : cases) {
    auto builder = Get("0.2", c.name);
    ASSERT_TRUE(builder.ok()) << c.name << ": " << builder.err().Error();
    EXPECT_TRUE(c.is(builder->get())) << c.name;
    EXPECT_EQ((*builder)->RequiresAPIServer(), c.apiServer) << c.name;
    // Each of these names builds for version 0.2 but not for 0.3.
    EXPECT_FALSE(Get("0.3", c.name).ok()) << c.name << " is not a version 0.3 builder";
  }
}

TEST_F(FrameworkFactoryTest, OtherNamesAreNotSupported) {
  struct Case {
    std::string version;
    std::string name;
  };
  // Names compare case-sensitively, the version decides between runner and engine builders, and an
  // empty name is refused like any other.
  const Case cases[] = {
      {"0.2", "Appium"},        // names compare exactly
      {"0.2", "WDIO/mocha"},    //
      {"0.2", "Tosca"},         // the pipeline lowers this one before it asks
      {"0.2", "Maven/JUnit4"},  //
      {"0.2", "maven"},        {"0.2", "maven/junit"},
      {"0.2", "cits"},         {"0.2", "nuget"},       // an engine builder, for version 0.3 only
      {"0.1", "cypress"},                              //
      {"0.3", "appium"},                               // a runner builder, not for version 0.3
      {"0.3", "raw"},          {"0.3", "wdio/mocha"},  //
      {"0.3", "maven/junit"},  {"0.2", ""},
  };
  for (const auto& c : cases) {
    auto builder = Get(c.version, c.name);
    ASSERT_FALSE(builder.ok()) << c.version << " " << c.name;
    const errs::Err* coded = errs::AsErr(builder.err());
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code, "ERR::YML::VAL");
    // The message embeds the name as given, so an empty name leaves two spaces after "framework".
    EXPECT_EQ(coded->Message, "Invalid yaml content: framework " + c.name + " currently not supported");
  }
}

}  // namespace
}  // namespace quorvex::frameworks
