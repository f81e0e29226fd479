#include "discovery/frameworks/provar/provar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/built_in_endpoints.h"
#include "common/recording_logger.h"
#include "common/written_text.h"
#include "discovery/frameworks/provar/build_file.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/temp_folder.h"

namespace quorvex::provar {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;

constexpr char kBuildFile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- the user's build -->
<project default="runtests">
  <property name="provar.home" value="C:/Provar"/>
  <property name="testproject.results"/>
  <property name="keep.me" value="1"/>
  <target name="runtests">
    <taskdef name="Run-Test-Case" classname="x"/>
    <Run-Test-Case provarHome="${provar.home}">
      <fileset dir="../tests"/>
      <fileset file="../tests/a.testcase" dir="x"/>
    </Run-Test-Case>
  </target>
</project>
)";

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class ProvarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempFolder::Make("provar-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<platform::TempFolder>(std::move(*dir));
    cfg_.Env = "prod";
    global::SetEndpoint(global::ProvarDownloadLink, "prod", "https://provar.test");
    global::SetEndpoint(global::AntDownloadLink, "prod", "https://ant.test/dist");
    job_.Framework.Name = "provar";
    job_.Framework.DiscoveryType = "plan";
    job_.Framework.AdditionalArgs.emplace().DiscoveryLevel = "folder";
    Write(Dir() / "ANT" / "build.xml", kBuildFile);
  }
  void TearDown() override { testing::RestoreBuiltInEndpoints(); }

  fs::path Dir() const { return fs::path(dir_->path()); }
  provarFrameWork Builder() { return provarFrameWork({.yamlConfig = job_, .cfg = cfg_, .logger = logger_}); }
  support::error RunSetup() { return Builder().Setup(support::Context::Background(), dir_->path()); }
  std::string Copy() const { return ReadAll(Dir() / "ANT" / ".vendrelBuild.xml"); }

  std::unique_ptr<platform::TempFolder> dir_;
  config::Config cfg_;
  testing::RecordingLogger logger_;
  models::ZentrailYamlConfig job_;
};

TEST(ProvarVersions, CompareVersionReadsPartsAsNumbers) {
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {
      {"2.12.2", "2.12.2", 0},
      {"2.12.2.0", "2.12.2", 1},
      {"2.12.1.9", "2.12.2", -1},
      {"2.10", "2.9", 1},
      {"2.x.1", "2.0.1", 0},
      {"2", "2.0", -1},
      {"latest", "0", 0},
      {"3", "2.99.99", 1},
      {"99999999999999999999", "1", -1},  // not a number that fits: 0
  };
  for (const auto& c : cases) EXPECT_EQ(CompareVersion(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(ProvarVersions, TheDownloadFolderIsTheBaseVersionUpToTwoElevenThree) {
  struct Case {
    std::string version, url;
  } cases[] = {
      {"2.10.1.05", "https://p.test/2.10.1/Provar_ANT_2.10.1.05.zip"},
      {"2.11.3.11", "https://p.test/2.11.3/Provar_ANT_2.11.3.11.zip"},
      {"2.12.1.1.01", "https://p.test/2.12.1.1.01/Provar_ANT_2.12.1.1.01.zip"},
      {"latest", "https://p.test/latest/Provar_ANT_latest.zip"},
      {"2", "https://p.test//Provar_ANT_2.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildDownloadURL("https://p.test", c.version), c.url);
}

TEST(ProvarVersions, AURLIsQuotedOnlyWhenItHoldsOtherCharacters) {
  struct Case {
    std::string url, word;
  } cases[] = {
      {"https://h.test/a/Provar_ANT_2.zip?x=1+2&y", "'https://h.test/a/Provar_ANT_2.zip?x=1+2&y'"},
      {"https://h.test/a-b/c_d.zip?sig=a%2Fb~c", "https://h.test/a-b/c_d.zip?sig=a%2Fb~c"},
      {"https://h.test/a b;rm", "'https://h.test/a b;rm'"},
      {"https://h.test/it's", "'https://h.test/it'\\''s'"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteURL(c.url), c.word) << c.url;
}

TEST_F(ProvarTest, DefaultsFetchCommandsAndTheBuildFileCopyForFolderLevelPlans) {
  job_.PreDirectives.Commands = {"echo first"};
  ASSERT_FALSE(RunSetup());

  const auto& fw = job_.Framework;
  EXPECT_TRUE(job_.AutoSplit);
  EXPECT_EQ(fw.Version, "latest");
  EXPECT_EQ(fw.AdditionalArgs->AntVersion, "1.9.16");
  EXPECT_EQ(fw.AdditionalArgs->BuildFilePath, "ANT/build.xml");
  EXPECT_EQ(fw.AdditionalArgs->LicenseKeyName, "provarLicense");
  EXPECT_EQ(fw.AdditionalArgs->MapCloudOptionToQZOption, true);
  EXPECT_EQ(
      job_.PreDirectives.Commands,
      (std::vector<std::string>{
          "echo first", "mkdir ProvarHome", "curl -o Provar_ANT.zip https://provar.test/latest/Provar_ANT_latest.zip",
          "unzip -o Provar_ANT.zip -d ProvarHome", "rm Provar_ANT.zip",
          "curl  https://ant.test/dist//ant/binaries/apache-ant-1.9.16-bin.zip -o ant.zip", "mkdir ant_temp",
          "unzip -o ant.zip -d ant_temp", "mv ant_temp/apache-ant-1.9.16/ ant_latest"}));
  EXPECT_EQ(fw.AdditionalArgs->DiscoveryCommand, R"(FORFILES /S /P . /M *.testinstance /C "cmd /c echo @relpath")");
  EXPECT_FALSE(fw.UserDefineDiscovery);

  EXPECT_EQ(ReadAll(Dir() / "ANT" / "build.xml"), kBuildFile) << "the user's build file is never changed";
  const std::string copy = Copy();
  EXPECT_NE(copy.find(R"(<property name="provar.home" value="../ProvarHome")"), std::string::npos) << copy;
  EXPECT_NE(copy.find(R"(<property name="testproject.results" value="../ProvarReport/Junit")"), std::string::npos);
  EXPECT_NE(copy.find(R"(<property name="keep.me" value="1")"), std::string::npos);
  EXPECT_NE(copy.find(R"(<property name="license.path" value="../licenseQuorvex")"), std::string::npos);
  EXPECT_NE(copy.find(R"(<property name="unit.test" value="*.testinstance")"), std::string::npos);
  EXPECT_NE(copy.find(R"(<Run-Test-Case provarHome="${provar.home}" licensePath="${license.path}">)"),
            std::string::npos);
  EXPECT_NE(copy.find(R"(<fileset dir="../${unit.test}")"), std::string::npos);
  EXPECT_EQ(copy.find("file="), std::string::npos) << copy;
  EXPECT_NE(copy.find("<target name=\"runtests\">\n    <taskdef"), std::string::npos) << "the layout is kept";
  EXPECT_EQ(copy.find("browserDevice"), std::string::npos);
}

TEST_F(ProvarTest, FileLevelTestCasesWithBrowsersAndAUserCommand) {
  auto& extra = *job_.Framework.AdditionalArgs;
  extra.DiscoveryLevel = "file";
  extra.DiscoveryCommand = "dir /b tests";
  extra.Browsers = {{.Name = "chrome", .Version = "120", .DesiredCapability = {}, .OS = {}}};
  job_.Framework.DiscoveryType = "test";
  // The copy keeps the one already there too.
  Write(Dir() / "ANT" / "build.xml",
        R"(<project><property name="license.path" value="x"/><target><Run-Test-Case><fileset dir="d"/>)"
        R"(</Run-Test-Case></target></project>)");
  ASSERT_FALSE(RunSetup());
  EXPECT_TRUE(job_.Framework.UserDefineDiscovery);
  EXPECT_EQ(extra.DiscoveryCommand, "dir /b tests");
  const std::string copy = Copy();
  size_t licences = 0;
  for (size_t at = copy.find(R"(name="license.path" value="../licenseQuorvex")"); at != std::string::npos;
       at = copy.find(R"(name="license.path" value="../licenseQuorvex")", at + 1)) {
    ++licences;
  }
  EXPECT_EQ(licences, 2u) << copy;
  EXPECT_NE(copy.find(R"(<fileset file="../${unit.test}")"), std::string::npos) << copy;
  EXPECT_NE(copy.find(R"(<property name="unit.test" value="*.testcase")"), std::string::npos);
  EXPECT_NE(copy.find(R"(<property name="browserDevice" value="")"), std::string::npos);
  EXPECT_NE(copy.find(R"(licensePath="${license.path}" webBrowserDeviceName="${browserDevice}" )"
                      R"(webBrowserProviderName="QuorvexInternal" webBrowserConfiguration="${browserDevice}")"),
            std::string::npos)
      << copy;
}

TEST_F(ProvarTest, VersionsDecideTheExtraCommandsTheFolderAndTheCloudOption) {
  struct Case {
    std::string version;
    size_t commands;
    std::string fetch;
    std::optional<bool> mapCloud;
  } cases[] = {
      {"2.9.2.04", 10, "curl -o Provar_ANT.zip https://provar.test/2.9.2/Provar_ANT_2.9.2.04.zip", std::nullopt},
      {"2.10.1.05", 10, "curl -o Provar_ANT.zip https://provar.test/2.10.1/Provar_ANT_2.10.1.05.zip", std::nullopt},
      {"2.9.2", 8, "curl -o Provar_ANT.zip https://provar.test/2.9/Provar_ANT_2.9.2.zip", std::nullopt},
      {"2.12.2", 8, "curl -o Provar_ANT.zip https://provar.test/2.12.2/Provar_ANT_2.12.2.zip", true},
      {"2.12.1.9", 8, "curl -o Provar_ANT.zip https://provar.test/2.12.1.9/Provar_ANT_2.12.1.9.zip", std::nullopt},
      {"2.12.2.0", 8, "curl -o Provar_ANT.zip https://provar.test/2.12.2.0/Provar_ANT_2.12.2.0.zip", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    job_.PreDirectives.Commands.clear();
    job_.Framework.Version = c.version;
    job_.Framework.AdditionalArgs->MapCloudOptionToQZOption.reset();
    ASSERT_FALSE(RunSetup());
    const auto& commands = job_.PreDirectives.Commands;
    ASSERT_EQ(commands.size(), c.commands);
    EXPECT_EQ(commands[1], c.fetch);
    if (c.commands == 10) {
      EXPECT_EQ(commands[9], "rm -f ProvarHome/lib/com.sun.jna_5.8.0.jar");
    }
    EXPECT_EQ(job_.Framework.AdditionalArgs->MapCloudOptionToQZOption, c.mapCloud);
  }
}

TEST_F(ProvarTest, AGivenDownloadURLIsUsedAndQuotedWhenItMustBe) {
  job_.Framework.DownloadURL = "https://mirror.test/provar.zip?a=1&b=2";
  job_.Framework.AdditionalArgs->AntVersion = "1.10.13";
  ASSERT_FALSE(RunSetup());
  const auto& commands = job_.PreDirectives.Commands;
  EXPECT_EQ(commands[1], "curl -o Provar_ANT.zip 'https://mirror.test/provar.zip?a=1&b=2'");
  EXPECT_EQ(commands[4], "curl  https://ant.test/dist//ant/binaries/apache-ant-1.10.13-bin.zip -o ant.zip");
  EXPECT_EQ(commands[7], "mv ant_temp/apache-ant-1.10.13/ ant_latest");
}

TEST_F(ProvarTest, QuickRunModeReadsNoBuildFileAndStoresNoCommand) {
  fs::remove_all(Dir() / "ANT");
  job_.QuickRunMode = true;
  ASSERT_FALSE(RunSetup());
  EXPECT_EQ(job_.PreDirectives.Commands.size(), 8u);
  EXPECT_EQ(job_.Framework.Version, "latest");
  EXPECT_TRUE(job_.Framework.AdditionalArgs->DiscoveryCommand.empty());
  EXPECT_FALSE(fs::exists(Dir() / "ANT"));
}

TEST_F(ProvarTest, EachFaultySettingHasItsMessage) {
  struct Case {
    std::string name;
    std::function<void(models::ZentrailYamlConfig&)> change;
    std::string message;
  } cases[] = {
      {"name", [](auto& j) { j.Framework.Name = "Provar"; }, "Invalid framework name"},
      {"additional args", [](auto& j) { j.Framework.AdditionalArgs.reset(); }, "additional_args not defined"},
      {"no level", [](auto& j) { j.Framework.AdditionalArgs->DiscoveryLevel = ""; },
       "invalid discovery level mentioned for provar framework"},
      {"level", [](auto& j) { j.Framework.AdditionalArgs->DiscoveryLevel = "suite"; },
       "invalid discovery level mentioned for provar framework"},
      {"ant", [](auto& j) { j.Framework.AdditionalArgs->AntVersion = "1.10.12"; },
       "ant version 1.10.12 is not supported"},
      {"type", [](auto& j) { j.Framework.DiscoveryType = "case"; },
       "invalid discovery type mentioned for provar framework"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    job_ = {};
    SetUp();
    c.change(job_);
    support::error err = RunSetup();
    const errs::Err* coded = errs::AsErr(err);
    ASSERT_NE(coded, nullptr) << (err ? err.Error() : "no error");
    EXPECT_EQ(coded->Code, "ERR::YML::VAL");
    EXPECT_EQ(coded->Message, "Invalid yaml content: " + c.message);
    EXPECT_TRUE(job_.AutoSplit);
    EXPECT_FALSE(fs::exists(Dir() / "ANT" / ".vendrelBuild.xml"));
  }
  job_.Appium.SetValue(support::Value(true));
  ASSERT_TRUE(Builder().Validate(support::Context::Background()));
  EXPECT_EQ(Builder().Validate(support::Context::Background()).Error(),
            "appium framework not supported for provar framework");
}

TEST_F(ProvarTest, BuildFilesThatCannotServeAreRefused) {
  struct Case {
    std::string name;
    std::string buildFile;  // the setting
    std::string content;    // written at ANT/build.xml
    std::string error;
  } cases[] = {
      {"no project", "", "<build><target/></build>", "no <project> element in build file "},
      {"not XML", "", "<project><target></project>", "XML syntax error"},
      {"missing", "ANT/other.xml", kBuildFile, "other.xml"},
      {"outside the project", "../build.xml", kBuildFile, ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(Dir() / "ANT" / "build.xml", c.content);
    job_.Framework.AdditionalArgs->BuildFilePath = c.buildFile;
    support::error err = RunSetup();
    ASSERT_TRUE(err);
    EXPECT_NE(err.Error().find(c.error), std::string::npos) << err.Error();
    EXPECT_FALSE(fs::exists(Dir() / "ANT" / ".vendrelBuild.xml"));
  }
}

TEST_F(ProvarTest, ABuildFileReachedThroughALinkIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "no directory link can be made here: std::filesystem makes none on Windows, the platform "
                  "layer has no junction maker, and wine makes neither a symbolic link nor a junction";
#endif
  // A folder beside the project, reached through a link inside it.
  const fs::path outside = Dir().parent_path() / (Dir().filename().string() + "-outside");
  Write(outside / "build.xml", kBuildFile);
  fs::create_directory_symlink(outside, Dir() / "linked");
  job_.Framework.AdditionalArgs->BuildFilePath = "linked/build.xml";
  support::error err = RunSetup();
  const bool copiedOutside = fs::exists(outside / ".vendrelBuild.xml");
  fs::remove_all(outside);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Error().find("linked"), std::string::npos) << err.Error();
  EXPECT_FALSE(fs::exists(Dir() / "ANT" / ".vendrelBuild.xml"));
  EXPECT_FALSE(copiedOutside);
}

// The copy keeps every node of the build file as written (declaration,
// document type, comments, processing instructions, references), changed only
// in the properties and runs the copy is for; the document type expands
// nothing, and the user's file stays as it was.
TEST_F(ProvarTest, TheCopyKeepsEveryNodeAsWrittenAndExpandsNothing) {
  Write(Dir() / "secret.txt", "top-secret");
  const std::string doctype = "<!DOCTYPE project [<!ENTITY leak SYSTEM \"file://" + (Dir() / "secret.txt").string() +
                              "\"><!ENTITY big \"BIG\">]>";
  const std::string build = "<?xml version=\"1.0\"?>\n" + doctype +
                            "\n<!-- the user's build -->\n<?ant-hint keep?>\n"
                            "<project>\n  <property name='x' value='&leak;&big; &amp;big; \"q\"'/>\n"
                            "  <name>&big;</name>\n  <property name=\"provar&#46;home\" value=\"C:/P\"/>\n</project>\n";
  Write(Dir() / "ANT" / "build.xml", build);
  ASSERT_FALSE(RunSetup());
  EXPECT_EQ(Copy(), "<?xml version=\"1.0\"?>\n" + doctype +
                        "\n<!-- the user's build -->\n<?ant-hint keep?>\n"
                        "<project>\n  <property name=\"x\" value=\"&leak;&big; &amp;big; &quot;q&quot;\"/>\n"
                        "  <name>&big;</name>\n  <property name=\"provar&#46;home\" value=\"../ProvarHome\"/>\n"
                        "<property name=\"license.path\" value=\"../licenseQuorvex\"/>"
                        "<property name=\"unit.test\" value=\"*.testinstance\"/></project>\n");
  EXPECT_EQ(ReadAll(Dir() / "ANT" / "build.xml"), build);
}

TEST_F(ProvarTest, TheDiscoveryAndExecutionCommands) {
  job_.Framework.AdditionalArgs->DiscoveryCommand = "list-plans";
  job_.Framework.AdditionalArgs->BuildFilePath = "build/ant/build.xml";
  auto command = Builder().GetDiscoveryCommandAndArgs(support::Context::Background());
  ASSERT_TRUE(command.ok());
  EXPECT_EQ(*command, execute::Command{execute::CommandLine{.line = "list-plans"}});
  EXPECT_EQ(Builder().GetExecutionCommand("a", false),
            R"(cd build/ant ; ./ant_latest/apache-ant-1.9.16/bin/ant -f .vendrelBuild.xml -Dunit.test="$test")");
  EXPECT_FALSE(Builder().RequiresAPIServer());
}

}  // namespace
}  // namespace quorvex::provar
