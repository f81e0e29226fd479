/*
 * Tests the builders that fetch a discovery engine (NuGet and Cypress) and the Maven engine with
 * its fat-jar profile, using a recording runner, an in-memory downloader and fixed asset ranges in
 * place of real tools and network. The fixture gives each engine asset a max version and stores
 * the text "engine" under the URL that max names. A builder that composes the right URL therefore
 * leaves "engine" on disk, and the tests read it back. The runner answers dotnet, npm and mvn with
 * output that passes their version checks. The last two tests use the machine's real mvn or npm
 * and skip when it is not found.
 */
#include <gtest/gtest.h>

#include "builder_kit.h"
#include "common/quick_clients.h"
#include "common/recording_logger.h"
#include "common/recording_runner.h"
#include "common/scoped_env.h"
#include "common/system_forms.h"
#include "discovery/frameworks/engine/engine_builder.h"
#include "discovery/frameworks/java/fat_jar.h"
#include "discovery/frameworks/java/maven_engine.h"
#include "discovery/frameworks/java/maven_version.h"
#include "foundation/execute/runner.h"
#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/process.h"
#include "platform/temp_folder.h"

namespace quorvex::engine {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using testing::CodeOf;
using testing::ReadAll;
using testing::WriteAll;

// Shared start for the builder tests: a fresh temp project directory, the "prod" download links,
// five engine assets and the downloads they name.
class EngineBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempFolder::Make("engine-builder-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<platform::TempFolder>(std::move(*dir));
    cfg_.Env = "prod";
    // The javascript link ends in a slash and the other two do not, yet every stored URL below has
    // one slash before the file name. A builder that doubled the slash would miss its download.
    global::SetEndpoint(global::CsharpRunnerDownloadLink, "prod", "http://dl.test/csharp-runner");
    global::SetEndpoint(global::JavascriptRunnerDownloadLink, "prod", "http://dl.test/javascript-runner/");
    global::SetEndpoint(global::JavaRunnerV2DownloadLink, "prod", "http://dl.test/java-runner/v2.0");
    // Only the max of each range counts here. For example, win with max 1.2.0 names
    // Morvane-dotnet-8-win-1.2.0.exe; the Windows names end in .exe and the others have no
    // extension.
    assets_.ranges = {{"Morvane-dotnet-8-win", testing::Range("", "1.2.0")},
                      {"Morvane-dotnet-8-linux", testing::Range("", "1.2.0")},
                      {"morvane-javascript-win", testing::Range("", "2.0.1")},
                      {"morvane-javascript-mac", testing::Range("", "2.0.1")},
                      {"morvane-java", testing::Range("", "1.4.2")}};
    for (const auto& url : {"http://dl.test/csharp-runner/Morvane-dotnet-8-win-1.2.0.exe",
                            "http://dl.test/csharp-runner/Morvane-dotnet-8-linux-1.2.0",
                            "http://dl.test/javascript-runner/morvane-javascript-win-2.0.1.exe",
                            "http://dl.test/javascript-runner/morvane-javascript-mac-2.0.1",
                            "http://dl.test/java-runner/v2.0/morvane-java-1.4.2.jar"}) {
      downloads_.files[url] = "engine";
    }
    runner_.Answer("dotnet", testing::Printed("NuGet Command Line 6.8.0.122\n"));
    runner_.Answer("npm", testing::Printed("13.6.0\n"));
    runner_.Answer("mvn", testing::Printed("Apache Maven 3.9.6\n"));
  }

  std::string Dir() const { return dir_->path(); }
  // DepsWith lets a test swap in its own runner while keeping the fixture's job, config, assets
  // and downloader.
  BuilderDeps Deps() { return DepsWith(runner_); }
  BuilderDeps DepsWith(execute::ProgramRunner& runner) {
    return {.yamlConfig = job_,
            .cfg = cfg_,
            .logger = logger_,
            .th = th_,
            .assetManager = assets_,
            .clients = clients_,
            .runner = runner,
            .downloader = downloads_};
  }

  testing::ScopedEnv ci_{"CI", "true"};
  std::unique_ptr<platform::TempFolder> dir_;
  config::Config cfg_;
  testing::RecordingLogger logger_;
  terminal::TerminalHelper th_;
  // assets_.asked, downloads_.urls and runner_ record what a builder asked for, fetched and ran;
  // tests clear the first two between cases.
  testing::FixedAssets assets_;
  testing::QuickClients clients_;
  testing::RecordingRunner runner_;
  testing::MemoryDownloader downloads_;
  models::ZentrailYamlConfig job_;
};

TEST(NugetVersion, OnlyTheBannerCounts) {
  struct Case {
    const char* output;
    const char* want;
  };
  for (const Case& c :
       {Case{"NuGet Command Line 6.8.0.122\n", "6.8.0.122"},
        Case{"NuGet Command Line\nversion 6.8.0.1 and 7.0.0.2\n", "6.8.0.1"}, Case{"NuGet Command Line 6.8.0\n", ""},
        Case{"6.8.0.122\n", ""}, Case{"NuGet Command Line 1.2.3.4.5", "1.2.3.4"}, Case{"", ""}}) {
    EXPECT_EQ(extractVersion(c.output), c.want) << c.output;
  }
}

// Traced for the first case: runson win, so the builder asks for "Morvane-dotnet-8-win", takes max
// 1.2.0 and writes csharp/Morvane-dotnet-8-win-1.2.0.exe under the project's .quorvex folder.
TEST_F(EngineBuilderTest, EnginesAreNamedByRunsonAndMaxAndFetchedOnce) {
  struct Case {
    const char* runson;
    bool nuget;
    std::string file;  // under the project's .quorvex
    Args probe;
  };
  const Case cases[] = {
      {"win", true, "csharp/Morvane-dotnet-8-win-1.2.0.exe", {"dotnet", "nuget", "--version"}},
      {"linux", true, "csharp/Morvane-dotnet-8-linux-1.2.0", {"dotnet", "nuget", "--version"}},
      {"win", false, "javascript/morvane-javascript-win-2.0.1.exe", {"npm", "cypress", "--version"}},
      {"mac", false, "javascript/morvane-javascript-mac-2.0.1", {"npm", "cypress", "--version"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    job_.Runson = c.runson;
    // The fixture's recorders persist across loop iterations, so each case starts them empty to
    // count only its own fetch and asset lookup.
    downloads_.urls.clear();
    assets_.asked.clear();
    auto builder = c.nuget ? NewNugetFrameworkBuilder(Deps(), Dir()) : NewCypressFrameworkBuilder(Deps(), Dir());
    // An empty error means success. The engine lands under Dir(), the directory given when the
    // builder was made, not under the path passed to Setup.
    ASSERT_FALSE(builder->Setup(support::Context::Background(), "/unused"));
    const std::string path = Dir() + "/.quorvex/" + c.file;
    EXPECT_EQ(ReadAll(path), "engine");
    EXPECT_EQ(downloads_.urls.size(), 1u);
    // The version probe is the last program the builder runs, after the download.
    EXPECT_EQ(runner_.Commands().back(), c.probe);
    EXPECT_EQ(
        assets_.asked,
        (std::vector<std::string>{std::string(c.nuget ? "Morvane-dotnet-8-" : "morvane-javascript-") + c.runson}));

    auto command = builder->GetDiscoveryCommandAndArgs(support::Context::Background());
    ASSERT_TRUE(command.ok());
    const std::string folder = fs::path(path).parent_path().string();
    // Discovery runs the fetched engine itself with parse, and it writes output.json beside the
    // engine.
    const execute::Command want = execute::Program{
        .path = path, .args = {"parse", "--project-dir", Dir(), "--output-file", folder + "/output.json"}};
    EXPECT_EQ(*command, want);
    EXPECT_TRUE(builder->RequiresAPIServer());
    EXPECT_EQ(builder->GetExecutionCommand("t", true), "");

    // Present already: not fetched again, whatever its age.
    auto again = c.nuget ? NewNugetFrameworkBuilder(Deps(), Dir()) : NewCypressFrameworkBuilder(Deps(), Dir());
    ASSERT_FALSE(again->Setup(support::Context::Background(), "/unused"));
    EXPECT_EQ(downloads_.urls.size(), 1u);
  }
}

// Each refusal happens before any asset lookup, download or creation of .quorvex. Tool failures
// give ERR::INV codes; a runson that climbs, holds a blank, is "..", or is empty gives
// ERR::YML::VAL.
TEST_F(EngineBuilderTest, RefusalsFetchAndRunNothing) {
  struct Case {
    const char* what;
    bool nuget;
    const char* runson;
    execute::RunResult probe;
    const char* code;
  };
  // A run that never started carries an error instead of an exit code.
  execute::RunResult notStarted;
  notStarted.error = support::New("exec: \"npm\": executable file not found in $PATH");
  const Case cases[] = {
      {"no NuGet banner", true, "win", testing::Printed("6.8.0.122\n"), "ERR::INV::NUG"},
      {"dotnet fails", true, "win", testing::ExitedWith(1), "ERR::INV::NUG"},
      {"npm cannot start", false, "win", notStarted, "ERR::INV::CYP"},
      {"npm prints nothing", false, "win", testing::Printed(""), "ERR::INV::CYP"},
      {"runson climbs", true, "../win", testing::Printed("NuGet Command Line 6.8.0.122"), "ERR::YML::VAL"},
      {"runson with a blank", false, "w in", testing::Printed("13"), "ERR::YML::VAL"},
      {"runson dot-dot", false, "..", testing::Printed("13"), "ERR::YML::VAL"},
      {"runson empty", false, "", testing::Printed("13"), "ERR::YML::VAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh runner per case, so only this case's probe answer applies.
    testing::RecordingRunner runner;
    runner.Answer(c.nuget ? "dotnet" : "npm", c.probe);
    job_.Runson = c.runson;
    assets_.asked.clear();
    downloads_.urls.clear();
    BuilderDeps withRunner = DepsWith(runner);
    auto tested = c.nuget ? NewNugetFrameworkBuilder(withRunner, Dir()) : NewCypressFrameworkBuilder(withRunner, Dir());
    support::error err = tested->Setup(support::Context::Background(), Dir());
    ASSERT_TRUE(err);
    EXPECT_EQ(CodeOf(err), c.code) << err.Error();
    EXPECT_TRUE(assets_.asked.empty());
    EXPECT_TRUE(downloads_.urls.empty());
    EXPECT_FALSE(fs::exists(Dir() + "/.quorvex"));
  }
}

TEST_F(EngineBuilderTest, AMaxThatIsNotAVersionNamesNoFile) {
  job_.Runson = "win";
  // This max would put path segments into the file name, so Setup fails before fetching anything.
  assets_.ranges["Morvane-dotnet-8-win"] = testing::Range("", "1.2/../../x");
  support::error err = NewNugetFrameworkBuilder(Deps(), Dir())->Setup(support::Context::Background(), Dir());
  ASSERT_TRUE(err);
  EXPECT_TRUE(downloads_.urls.empty());
  assets_.ranges["Morvane-dotnet-8-win"] = testing::Range("1.0.0", "");
  err = NewNugetFrameworkBuilder(Deps(), Dir())->Setup(support::Context::Background(), Dir());
  ASSERT_TRUE(err);
  // With no max at all, the message names the asset without its runson suffix.
  EXPECT_EQ(err.Error(), "version not found for asset: Morvane-dotnet-8");
}

// ---- the Maven engine and its fat jars ----

TEST_F(EngineBuilderTest, TheFatJarsAreTheTwoMatchingJarsOfTarget) {
  // With no target folder there are no jars, and that is not an error.
  java::Jar jar({.logger = logger_, .runner = runner_, .codeDir = Dir()});
  auto none = jar.getJarPaths();
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  const fs::path target = fs::path(Dir()) / "target";
  // Only regular files ending in -tests.jar or -jar-with-dependencies.jar match. Here app-1.0.jar
  // has neither suffix, notes-tests.txt is not a jar, and dir-tests.jar is a directory.
  for (const char* name :
       {"app-1.0.jar", "app-1.0-tests.jar", "app-1.0-jar-with-dependencies.jar", "notes-tests.txt"}) {
    WriteAll(target / name, "");
  }
  fs::create_directories(target / "dir-tests.jar");
  auto two = jar.getJarPaths();
  ASSERT_TRUE(two.ok()) << two.err().Error();
  EXPECT_EQ(*two,
            (Args{(target / "app-1.0-jar-with-dependencies.jar").string(), (target / "app-1.0-tests.jar").string()}));

  // A third matching jar makes three, and anything other than two is an error.
  WriteAll(target / "other-tests.jar", "");
  auto three = jar.getJarPaths();
  ASSERT_FALSE(three.ok());
  EXPECT_EQ(three.err().Error(), "expected 2 jar files, found: 3");
}

TEST_F(EngineBuilderTest, TheProfileGoesIntoTheProjectsOwnProfiles) {
  struct Case {
    const char* what;
    std::string pom;
    std::string before;  // the text the profile is inserted in front of
  };
  // In the first pom the <profiles/> inside a plugin configuration is not the project's own, so a
  // new <profiles> is made just before </project>.
  const Case cases[] = {
      {"no profiles: one is made last in project",
       "<?xml version=\"1.0\"?>\n<project>\n  <!-- c -->\n  <build><plugins><plugin><configuration><profiles/>"
       "</configuration></plugin></plugins></build>\n</project>\n",
       "</project>"},
      {"profiles: the profile comes last",
       "<project><profiles><profile><id>dev</id></profile></profiles><x/></project>", "</profiles><x/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(fs::path(Dir()) / "pom.xml", c.pom);
    const std::string out = Dir() + "/.quorvex/java/qv-pom.xml";
    ASSERT_FALSE(java::addFatjarProfileToPom(Dir() + "/pom.xml", out));
    const std::string written = ReadAll(out);
    const size_t profile = written.find("<profile><id>qv-fatjar</id>");
    ASSERT_NE(profile, std::string::npos) << written;
    EXPECT_EQ(written.find(c.before, profile) != std::string::npos, true) << written;
    // What was there is written back unchanged around the new profile.
    EXPECT_EQ(written.substr(0, 10), c.pom.substr(0, 10));
    EXPECT_NE(written.find("<descriptor>.quorvex/java/assembly.xml</descriptor>"), std::string::npos);
    EXPECT_NE(written.find("<goal>test-jar</goal>"), std::string::npos);
    // The written pom is expected to be writable only by its owner and readable by all.
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
              testing::KeptMode(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read));
  }
  // A pom whose root element is not <project> is refused.
  WriteAll(fs::path(Dir()) / "pom.xml", "<settings/>");
  support::error err = java::addFatjarProfileToPom(Dir() + "/pom.xml", Dir() + "/.quorvex/java/qv-pom.xml");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "failed to find <project> element in pom.xml");
}

TEST_F(EngineBuilderTest, MavenEngineSetupBuildsFromACopyThatItRemoves) {
  WriteAll(fs::path(Dir()) / "pom.xml", "<project/>");
  job_.Framework.Name = "maven/junit5";
  // Setup fetches morvane-java-1.4.2.jar into the project directory itself, not under .quorvex.
  auto builder = java::NewMavenFrameworkV3(Deps(), Dir());
  ASSERT_FALSE(builder->Setup(support::Context::Background(), Dir()));
  EXPECT_EQ(ReadAll(Dir() + "/morvane-java-1.4.2.jar"), "engine");
  const auto commands = runner_.Commands();
  // There are two commands; the second builds with the qv-fatjar profile from a copy of the pom
  // written beside the original, run in the project directory.
  ASSERT_EQ(commands.size(), 2u);
  const std::string copy = (fs::path(Dir()) / "qv-pom.xml").string();
  EXPECT_EQ(commands[1], (Args{"mvn", "clean", "package", "-DskipTests=true", "-P", "qv-fatjar", "--f=" + copy}));
  EXPECT_EQ(runner_.Specs()[1].dir, Dir());
  // The copy is removed after the build, while assembly.xml stays under .quorvex/java for the
  // profile's descriptor.
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(Dir() + "/.quorvex/java/assembly.xml"));

  // A failed build leaves no copy either, and names the build's status.
  runner_.Answer("mvn", testing::ExitedWith(1));
  support::error err = java::NewMavenFrameworkV3(Deps(), Dir())->Setup(support::Context::Background(), Dir());
  ASSERT_TRUE(err);
  // The message reports the run's error, here "<nil>", and the exit code 1.
  EXPECT_EQ(err.Error(), "error creating fat jar: <nil>, exitcode: 1");
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(downloads_.urls.size(), 1u);  // the engine was there
}

// ---- with the real tools, where this machine has them ----

// Found as the product finds a program it starts: on Windows with the
// extensions of PATHEXT (Maven and npm are .cmd files there).
bool OnPath(const std::string& name) {
  // An empty result means the name was not found.
  return !platform::FindExecutable(name).empty();
}

TEST_F(EngineBuilderTest, RealMavenPassesTheCheckAndFindsTheProfile) {
  if (!OnPath("mvn")) GTEST_SKIP() << "no mvn on this machine";
  execute::SystemRunner system;
  // The real Maven banner has to pass the same version check that the fake banner passes.
  ASSERT_FALSE(java::validateMavenVersion(support::Context::Background(), system, logger_));

  WriteAll(fs::path(Dir()) / "pom.xml",
           "<?xml version=\"1.0\"?>\n<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n"
           "  <modelVersion>4.0.0</modelVersion>\n  <groupId>a</groupId>\n  <artifactId>app</artifactId>\n"
           "  <version>1.0</version>\n</project>\n");
  const std::string profilePom = Dir() + "/.quorvex/java/qv-pom.xml";
  ASSERT_FALSE(java::addFatjarProfileToPom(Dir() + "/pom.xml", profilePom));
  // Offline, and with a home of its own: nothing is fetched or left behind.
  // The plugins may be missing offline; what counts is that Maven read the
  // copy and found the profile in it.
  execute::RunResult run =
      system.Run(support::Context::Background(),
                 {.command = execute::Program{.path = "mvn",
                                              .args = {"-o", "-B", "validate", "-P", "qv-fatjar", "--f=" + profilePom}},
                  .dir = Dir(),
                  .env = {{"HOME", Dir()}, {"MAVEN_OPTS", "-Duser.home=" + Dir()}},
                  .timeLimit = std::chrono::minutes(5)});
  // "Building app 1.0" comes from the artifactId and version of the pom written above, so it shows
  // Maven read the copy.
  EXPECT_NE(run.out.find("Building app 1.0"), std::string::npos) << run.out << run.err;
  // Maven reports a requested profile it cannot find as one that "could not be activated", so its
  // absence means the qv-fatjar profile was in the copy.
  EXPECT_EQ(run.out.find("could not be activated"), std::string::npos) << run.out;
  EXPECT_EQ((run.out + run.err).find("Non-parseable POM"), std::string::npos) << run.out;
}

TEST_F(EngineBuilderTest, RealNpmAnswersTheCypressCheck) {
  if (!OnPath("npm")) GTEST_SKIP() << "no npm on this machine";
  execute::SystemRunner system;
  // On mac the engine name has no .exe, so the file checked below has no extension.
  job_.Runson = "mac";
  BuilderDeps real = DepsWith(system);
  // Only the version probe uses the real npm; the engine still comes from the in-memory
  // downloader.
  ASSERT_FALSE(NewCypressFrameworkBuilder(real, Dir())->Setup(support::Context::Background(), Dir()));
  EXPECT_TRUE(fs::exists(Dir() + "/.quorvex/javascript/morvane-javascript-mac-2.0.1"));
}

}  // namespace
}  // namespace quorvex::engine
