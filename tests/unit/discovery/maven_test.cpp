/*
 * Checks the Maven builder. It first tests the version floor and banner parsing, then runs
 * Validate, the command lines and Setup against a temporary project folder and a local repository
 * folder, both with spaces in their names. Setup asks mvn -v for the version, finds the local
 * repository and compares its LATEST file with the top of the asset range. It downloads and
 * unpacks the runner archive when needed, then writes or bumps the runner's entry in
 * .mvn/extensions.xml. The fixture's fakes record commands and downloads, and refusals must leave
 * the repository and the project untouched.
 */
#include "discovery/frameworks/java/maven.h"

#include <gtest/gtest.h>

#include "builder_kit.h"
#include "common/quick_clients.h"
#include "common/recording_logger.h"
#include "common/recording_runner.h"
#include "common/scoped_env.h"
#include "common/system_forms.h"
#include "discovery/frameworks/java/archive.h"
#include "discovery/frameworks/java/maven_version.h"
#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/temp_folder.h"

namespace quorvex::java {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using testing::CodeOf;
using testing::ReadAll;
using testing::WriteAll;

TEST(MavenVersion, ComparisonWithTheFloor) {
  struct Case {
    const char* version;
    bool ok;
  };
  for (const Case& c :
       {Case{"3.10.0", true}, Case{"10.0.0", true}, Case{"4.0.0", true}, Case{"3.9.6", true}, Case{"3.3.1", true},
        Case{"3.3.1.2", true}, Case{"3.2.5", false}, Case{"3.3", false}, Case{"2.9.9", false}, Case{"3.3.0", false},
        Case{"3.4.0-beta", true}, Case{"3.3.x", true}, Case{"3.3.0x", false}}) {
    EXPECT_EQ(checkMavenVersionIsCompatible(c.version), c.ok) << c.version;
  }
}

// The version is the word after "Apache Maven" on that line, found past ANSI colour codes,
// carriage returns and earlier lines. A banner line with no version gives the empty string.
TEST(MavenVersion, TheBannerLineGivesTheVersionWithOrWithoutColours) {
  struct Case {
    const char* output;
    const char* want;
  };
  for (const Case& c : {
           Case{"Apache Maven 3.9.6 (bc0240f3c744dd6b6ec2920b3cd08dcc295161ae)\nMaven home: /usr\n", "3.9.6"},
           Case{"\x1b[1mApache Maven 3.2.5 (12a6b3acb947671f09b81f49094c53f426d8cea1; 2014-12-14)\x1b[m\n", "3.2.5"},
           Case{"\x1b[1;34mApache Maven\x1b[0m 3.8.7\r\n", "3.8.7"},
           Case{"Picked up JAVA_TOOL_OPTIONS\nApache Maven 3.6.3\n", "3.6.3"},
           Case{"Apache Maven\nsomething else\n", ""},
           Case{"", ""},
       }) {
    EXPECT_EQ(MavenVersionOf(c.output), c.want) << c.output;
  }
}

class MavenBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempFolder::Make("maven-builder-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<platform::TempFolder>(std::move(*dir));
    fs::create_directories(Project());
    cfg_.TargetDirectory = Project().string();
    cfg_.Env = "prod";
    // With Env "prod", this base URL, the top of the range and the archive name together make up
    // RunnerURL().
    global::SetEndpoint(global::JavaRunnerDownloadLink, "prod", "http://dl.test/quorvex/java-runner/");
    assets_.ranges["java-runner"] = testing::Range("0.2.0", "0.3.4");
    job_.Framework.Name = "maven/testng";
    // The flag is padded with spaces and points at a folder whose name has a space; Setup still
    // takes the repository from it without asking Maven.
    job_.Framework.Flags = {" -Dmaven.repo.local=" + M2().string() + " "};
    // 3.9.6 is above the floor, so Setup gets past the version check unless a test swaps the
    // banner.
    Mvn("Apache Maven 3.9.6 (abc)\n");
  }

  fs::path Project() const { return fs::path(dir_->path()) / "project dir"; }
  fs::path M2() const { return fs::path(dir_->path()) / "m2 repo"; }
  fs::path Extensions() const { return Project() / ".mvn" / "extensions.xml"; }
  std::string RunnerURL() const { return "http://dl.test/quorvex/java-runner/0.3.4/java-runner.zip"; }
  void ServeRunner(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The archive bytes are built in memory and served only at RunnerURL().
    downloads_.files[RunnerURL()] = testing::ZipOf(entries, dir_->path());
  }

  // A fresh Maven that prints `banner` for -v.
  void Mvn(const std::string& banner) {
    // The new runner starts with an empty record, and builders made earlier still point at the old
    // one, so Builder() must be called after Mvn.
    runner_ = std::make_unique<testing::RecordingRunner>();
    runner_->Answer("mvn", testing::Printed(banner));
  }

  std::unique_ptr<core::FrameworkBuilder> Builder() {
    return NewMavenFrameworkBuilder({.yamlConfig = job_,
                                     .cfg = cfg_,
                                     .logger = logger_,
                                     .th = th_,
                                     .assetManager = assets_,
                                     .clients = clients_,
                                     .runner = *runner_,
                                     .downloader = downloads_});
  }
  // Builds a fresh builder for each run, so changes made to job_ or cfg_ before the call take
  // effect.
  support::error RunSetup() { return Builder()->Setup(support::Context::Background(), Project().string()); }

  testing::ScopedEnv ci_{"CI", "true"};
  std::unique_ptr<platform::TempFolder> dir_;
  config::Config cfg_;
  testing::RecordingLogger logger_;
  terminal::TerminalHelper th_;
  testing::FixedAssets assets_;
  testing::QuickClients clients_;
  std::unique_ptr<testing::RecordingRunner> runner_;
  testing::MemoryDownloader downloads_;
  models::ZentrailYamlConfig job_;
};

TEST_F(MavenBuilderTest, ValidateDefaultsAndChecksTheDiscoveryType) {
  struct Case {
    const char* name;
    const char* type;
    const char* after;  // nullptr: refused
  };
  // An empty discovery type becomes method, xmltest is accepted only for testng, and "Method" with
  // a capital is refused.
  for (const Case& c : {Case{"maven/junit5", "", "method"}, Case{"maven/junit5", "class", "class"},
                        Case{"maven/testng", "xmltest", "xmltest"}, Case{"maven/junit5", "xmltest", nullptr},
                        Case{"maven/cucumber", "Method", nullptr}}) {
    job_.Framework.Name = c.name;
    job_.Framework.DiscoveryType = c.type;
    support::error err = Builder()->Validate(support::Context::Background());
    if (c.after) {
      EXPECT_FALSE(err) << c.name << " " << c.type;
      EXPECT_EQ(job_.Framework.DiscoveryType, c.after);
    } else {
      ASSERT_TRUE(err) << c.name << " " << c.type;
      EXPECT_EQ(CodeOf(err), "ERR::YML::VAL");
      // The message names the framework through getFrameworkName rather than with the full job
      // name.
      EXPECT_NE(err.Error().find("Invalid value provided for discovery type for framework " + getFrameworkName(c.name)),
                std::string::npos);
    }
  }
}

TEST_F(MavenBuilderTest, DiscoveryAndExecutionCommands) {
  job_.Framework.Flags = {"-Dx=1"};
  job_.Framework.DiscoveryType = "xmltest";
  job_.Framework.DiscoveryFlags = {"-Dy=2"};
  job_.Framework.RunnerFlags = {"-Dz=3"};
  auto builder = Builder();
  auto command = builder->GetDiscoveryCommandAndArgs(support::Context::Background());
  ASSERT_TRUE(command.ok());
  // Worked order: framework, Flags, the discovery type, DiscoveryFlags, then the discover mode and
  // -DfailIfNoTests=false.
  EXPECT_EQ(*command, execute::Command{execute::CommandLine{
                          .line = "mvn test -Dframework=testng -Dx=1 -DdiscoveryType=xmltest -Dy=2 -Dmode=discover "
                                  "-DfailIfNoTests=false"}});
  EXPECT_TRUE(builder->RequiresAPIServer());
  // Execution swaps DiscoveryFlags for RunnerFlags, and uses -DngTests when the flag is true and
  // -Dtest when it is false; a quote inside the test name is escaped with a backslash.
  EXPECT_EQ(builder->GetExecutionCommand("a.B#c", true),
            "mvn test -Dframework=testng -Dx=1 -DdiscoveryType=xmltest -Dz=3 -Dmode=execute -DngTests=\"a.B#c\"");
  EXPECT_EQ(builder->GetExecutionCommand("a\"b", false),
            "mvn test -Dframework=testng -Dx=1 -DdiscoveryType=xmltest -Dz=3 -Dmode=execute -Dtest=\"a\\\"b\"");
  job_.Framework.Name = "maven/junit4";
  job_.Framework.DiscoveryType = "method";
  // For junit4 with type method, neither the discovery type nor a mode is passed, and -Dtest is
  // used even with true.
  EXPECT_EQ(Builder()->GetExecutionCommand("T", true), "mvn test -Dframework=junit4 -Dx=1 -Dz=3 -Dtest=\"T\"");
}

TEST_F(MavenBuilderTest, SetupInstallsTheRunnerAndRegistersItsExtension) {
  // The archive holds a directory entry, the LATEST marker naming 0.3.4 and the extension jar, all
  // laid out as repository paths.
  ServeRunner({{"com/", ""}, {"com/vendrel/LATEST", "0.3.4\n"}, {"com/vendrel/ext/0.3.4/ext-0.3.4.jar", "jar"}});
  ASSERT_FALSE(RunSetup()) << logger_.Messages(lumber::Level::Error).size();

  // Only the version probe ran: the repository came from the flags.
  EXPECT_EQ(runner_->Commands(), (std::vector<Args>{{"mvn", "-v"}}));
  EXPECT_EQ(downloads_.urls, (std::vector<std::string>{RunnerURL()}));
  // Entries are unpacked under the repository folder named in the flag.
  EXPECT_EQ(ReadAll(M2() / "com" / "vendrel" / "ext" / "0.3.4" / "ext-0.3.4.jar"), "jar");
  // LATEST must come out read-write for the owner and read-only for group and others, in the form
  // testing::KeptMode gives.
  EXPECT_EQ(fs::status(M2() / "com" / "vendrel" / "LATEST").permissions() & fs::perms::all,
            testing::KeptMode(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read));

  const std::string written = ReadAll(Extensions());
  EXPECT_NE(written.find("<groupId>com.vendrel</groupId>"), std::string::npos) << written;
  EXPECT_NE(written.find("<version>0.3.4</version>"), std::string::npos) << written;
  // The written file also declares the Maven extensions namespace.
  EXPECT_NE(written.find("http://maven.apache.org/EXTENSIONS/1.0.0"), std::string::npos);

  // Now current: nothing is downloaded and the file is left as it is.
  WriteAll(Extensions(), written + "<!-- kept -->");
  ASSERT_FALSE(RunSetup());
  // The unpacked LATEST now names the top of the range, so no second download happens.
  EXPECT_EQ(downloads_.urls.size(), 1u);
  EXPECT_EQ(ReadAll(Extensions()), written + "<!-- kept -->");
}

TEST_F(MavenBuilderTest, TheRunnersEntryAloneIsJudgedAndBumped) {
  // A LATEST with a CRLF ending still counts as current, so nothing is downloaded.
  WriteAll(M2() / "com" / "vendrel" / "LATEST", "0.3.4\r\n");
  const std::string before =
      "<?xml version=\"1.0\"?>\n<extensions xmlns=\"x\" xmlns:xsi=\"y\" xsi:schemaLocation=\"z\">\n"
      "  <!-- the team's -->\n"
      "  <extension><groupId>org.other</groupId><artifactId>ext</artifactId><version>0.0.1</version></extension>\n"
      "  <extension><groupId>com.vendrel</groupId><artifactId>ext</artifactId><version>0.2.9</version></extension>\n"
      "</extensions>\n";
  WriteAll(Extensions(), before);
  ASSERT_FALSE(RunSetup());
  EXPECT_TRUE(downloads_.urls.empty());
  std::string want = before;
  // Only the runner's version changes, from 0.2.9 to 0.3.4; the other entry, its 0.0.1 and the
  // comment are kept.
  want.replace(want.find("0.2.9"), 5, "0.3.4");
  EXPECT_EQ(ReadAll(Extensions()), want);

  // Without a runner entry one is appended; a working directory holds the file.
  job_.Framework.WorkingDirectory = (Project() / "sub").string();
  WriteAll(Project() / "sub" / ".mvn" / "extensions.xml", "<extensions>\n</extensions>");
  ASSERT_FALSE(RunSetup());
  // The entry is appended just before the closing tag, on one line, with no added whitespace.
  EXPECT_EQ(ReadAll(Project() / "sub" / ".mvn" / "extensions.xml"),
            "<extensions>\n<extension><groupId>com.vendrel</groupId><artifactId>ext</artifactId>"
            "<version>0.3.4</version></extension></extensions>");
}

TEST_F(MavenBuilderTest, TheTestEnvironmentNeverDownloads) {
  // With Env "test", nothing is downloaded, yet the extensions file is still written.
  cfg_.Env = "test";
  ASSERT_FALSE(RunSetup());
  EXPECT_TRUE(downloads_.urls.empty());
  EXPECT_TRUE(fs::exists(Extensions()));
}

TEST_F(MavenBuilderTest, RefusalsLeaveTheRepositoryAndTheProjectAlone) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    bool served;
    const char* code;
  };
  // LATEST comes first in each archive, so an empty repository afterwards shows that nothing is
  // kept once a later entry is refused.
  const Case cases[] = {
      {"an entry that climbs out",
       {{"com/vendrel/LATEST", "0.3.4\n"}, {"../outside.txt", "x"}},
       true,
       "ERR::ZIP::UN_ARC"},
      {"an absolute entry", {{"com/vendrel/LATEST", "0.3.4\n"}, {"/tmp/abs.txt", "x"}}, true, "ERR::ZIP::UN_ARC"},
      {"a refused download", {}, false, "ERR::BIN::DOWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that the refused-download case finds nothing served at RunnerURL().
    downloads_.files.clear();
    if (c.served) ServeRunner(c.entries);
    support::error err = RunSetup();
    ASSERT_TRUE(err);
    EXPECT_EQ(CodeOf(err), c.code) << err.Error();
    EXPECT_FALSE(fs::exists(M2()));
    EXPECT_FALSE(fs::exists(Extensions()));
    EXPECT_FALSE(fs::exists(fs::path(dir_->path()) / "outside.txt"));
  }
}

TEST_F(MavenBuilderTest, OldMavenAndAMissingRangeStopTheSetup) {
  // The colour codes do not hide the too-old version, and the check stops Setup before any
  // download.
  Mvn("\x1b[1mApache Maven 3.2.5 (x)\x1b[m\n");
  support::error err = RunSetup();
  EXPECT_EQ(CodeOf(err), "ERR::INV::MVN") << err.Error();
  EXPECT_TRUE(downloads_.urls.empty());

  Mvn("Apache Maven 3.9.6\n");
  // With no range for the asset, Setup fails with an error that names it.
  assets_.ranges.clear();
  err = RunSetup();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Error().find("no range for java-runner"), std::string::npos);
}

TEST_F(MavenBuilderTest, WithoutTheFlagMavensSettingsAreAskedInAPrivateFolderThenHome) {
  job_.Framework.Flags = {};
  // Points the home variable at the temporary folder, so the fallback repository is the
  // .m2/repository written below.
  testing::ScopedEnv home(testing::kHomeVariable, dir_->path());
  const fs::path repo = fs::path(dir_->path()) / ".m2" / "repository";
  WriteAll(repo / "com" / "vendrel" / "LATEST", "0.3.4");
  // The fake runner writes no settings file, so the repository is taken from .m2/repository under
  // the home folder, where LATEST is already current.
  ASSERT_FALSE(RunSetup());
  const auto specs = runner_->Specs();
  ASSERT_EQ(specs.size(), 2u);
  // The first command is the version probe; the second asks Maven to write its effective settings
  // to a file in a fresh folder.
  const Args settings = runner_->Commands()[1];
  ASSERT_EQ(settings.size(), 4u);
  EXPECT_EQ((Args{settings[0], settings[1], settings[2]}), (Args{"mvn", "help:effective-settings", "-q"}));
  // Strips the -Doutput= prefix to get the settings path.
  const fs::path output(settings[3].substr(std::string("-Doutput=").size()));
  EXPECT_EQ(output.filename(), "settings.xml");
  EXPECT_EQ(output.parent_path().filename().string().rfind("qvx-mvn-settings-", 0), 0u);
  EXPECT_FALSE(fs::exists(output.parent_path()));  // removed with the answer
  // The settings query gets a 30-second limit and its output is not captured.
  EXPECT_EQ(specs[1].timeLimit, std::chrono::seconds(30));
  EXPECT_FALSE(specs[1].capture);
  EXPECT_TRUE(downloads_.urls.empty());  // the runner in ~/.m2 is current
}

}  // namespace
}  // namespace quorvex::java
