/*
 * Tests the builder's Setup and Validate. The checks cover its yaml validation, finding the
 * database type and connection string in the first workspace (.tws) file under the working folder
 * when they are not given, recording that folder, and giving each run a new UUID branch prefix.
 * SetUp fills in a default user and discovery object; RunSetup builds a fresh builder over the
 * shared job on every call. The tests also check that no logged line contains the workspace's
 * connection string.
 */
#include "discovery/frameworks/tosca/tosca.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/recording_logger.h"
#include "foundation/lumber/lumber.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/temp_folder.h"
#include "support/uuid.h"

namespace quorvex::tosca {
namespace {

namespace fs = std::filesystem;
using lumber::Level;

// The connection data written into workspace files; the tests search the logs for its password
// fragment.
constexpr char kSecret[] = "Server=db;User Id=sa;Password=Hunter2!";

// repoClass is inserted as raw text, so cases can leave out or change the RepoClass element;
// withConnection false drops ConnectionData.
std::string Workspace(const std::string& repoClass, bool withConnection = true) {
  return "<?xml version=\"1.0\"?>\n<TCWorkspace><Settings/><CommonRepository>" + repoClass +
         (withConnection ? std::string("<ConnectionData>") + kSecret + "</ConnectionData>" : "") +
         "</CommonRepository></TCWorkspace>";
}

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // Binary mode writes the text byte for byte, with no newline translation.
  std::ofstream(path, std::ios::binary) << text;
}

class ToscaTest : public ::testing::Test {
 public:
  // Also called from the fault loop to get a new folder and default args for each case.
  void SetUp() override {
    auto dir = platform::TempFolder::Make("tosca-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<platform::TempFolder>(std::move(*dir));
    job_.Framework.Name = "tosca";
    auto& args = job_.Framework.ToscaArgs.emplace();
    args.Project.User = "tester";
    args.DiscoveryObject = "executionList";
  }
  fs::path Dir() const { return fs::path(dir_->path()); }
  models::ToscaProject& Project() { return job_.Framework.ToscaArgs->Project; }
  support::error RunSetup() {
    // A new builder on each call, so the prefix test shows Setup changes the prefix on every run.
    toscaFrameWork builder({.ymlCfg = job_, .logger = logger_, .cwd = dir_->path()});
    return builder.Setup(support::Context::Background(), "/unused");
  }
  // Nothing the builder logged names the connection string.
  void ExpectSecretNotLogged() {
    // Every level is scanned, since the connection string must not leak at any of them.
    for (Level level : {Level::Debug, Level::Info, Level::Warn, Level::Error}) {
      for (const auto& line : logger_.Messages(level)) EXPECT_EQ(line.find("Hunter2"), std::string::npos) << line;
    }
  }

  std::unique_ptr<platform::TempFolder> dir_;
  testing::RecordingLogger logger_;
  models::ZentrailYamlConfig job_;
};

TEST_F(ToscaTest, TheFirstWorkspaceFileGivesTheDatabaseAndItsConnection) {
  // The file under "b" is written first, yet the one under "a" is expected to win, so the choice
  // does not follow write order.
  Write(Dir() / "b" / "second.tws", Workspace("<RepoClass>oracle</RepoClass>"));
  Write(Dir() / "a" / "first.tws", Workspace("<RepoClass>mssql</RepoClass>"));
  ASSERT_FALSE(RunSetup());
  EXPECT_EQ(Project().DB, "mssql");
  EXPECT_EQ(Project().ConnectionString, kSecret);
  EXPECT_EQ(job_.Framework.WorkingDirectory, dir_->path());
  // The branch prefix must parse as a UUID.
  EXPECT_TRUE(support::ParseUUID(Project().BranchPrefix).ok()) << Project().BranchPrefix;
  ExpectSecretNotLogged();
}

TEST_F(ToscaTest, AGivenTypeKeepsItsValueAndTheConnectionComesFromTheWorkspace) {
  Write(Dir() / "ws.tws", Workspace("<RepoClass>mssql</RepoClass>"));
  // A given type is kept, and the connection string is still read from the workspace.
  Project().DB = "oracle";
  job_.Framework.WorkingDirectory = dir_->path();
  ASSERT_FALSE(RunSetup());
  EXPECT_EQ(Project().DB, "oracle");
  EXPECT_EQ(Project().ConnectionString, kSecret);
}

TEST_F(ToscaTest, WithBothGivenNoWorkspaceIsSoughtAndEachRunGetsItsOwnPrefix) {
  // With both given, no workspace is read, so WorkingDirectory stays empty.
  Project().DB = "mssql";
  Project().ConnectionString = "given";
  Project().BranchPrefix = "old";
  ASSERT_FALSE(RunSetup());
  const std::string first = Project().BranchPrefix;
  ASSERT_FALSE(RunSetup());
  EXPECT_NE(Project().BranchPrefix, first);
  EXPECT_NE(first, "old");
  // 36 characters is the hyphenated UUID form; index 14 holds its version digit.
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(first[14], '4') << "a version 4 UUID";
  EXPECT_EQ(Project().ConnectionString, "given");
  EXPECT_TRUE(job_.Framework.WorkingDirectory.empty()) << "no lookup was needed";
}

TEST_F(ToscaTest, EachFaultHasItsMessage) {
  struct Case {
    std::string name;
    std::function<void(ToscaTest&)> arrange;
    std::string error;
  } cases[] = {
      {"no tosca args", [](ToscaTest& t) { t.job_.Framework.ToscaArgs.reset(); },
       "yaml validation failed: missing tosca args in yaml"},
      {"no user", [](ToscaTest& t) { t.Project().User = ""; },
       "yaml validation failed: missing project user in tosca args in yaml"},
      {"no discovery object", [](ToscaTest& t) { t.job_.Framework.ToscaArgs->DiscoveryObject = ""; },
       "yaml validation failed: Discovery object not found in yaml. Please provide one of: \nexecutionList\n"
       "executionEntry\n"},
      {"no workspace", [](ToscaTest&) {}, "no tws file found"},
      {"no repository class",
       [](ToscaTest& t) { Write(t.Dir() / "w.tws", "<TCWorkspace><CommonRepository/></TCWorkspace>"); },
       "error finding dbType"},
      {"not XML", [](ToscaTest& t) { Write(t.Dir() / "w.tws", "<TCWorkspace>"); }, "error finding dbType"},
      {"workspace type", [](ToscaTest& t) { Write(t.Dir() / "w.tws", Workspace("<RepoClass>null</RepoClass>")); },
       "Support for null DB type is not added yet. Please contact support."},
      {"given type",
       [](ToscaTest& t) {
         // "MSSQL" is refused while "mssql" is accepted in other tests, so the type check is
         // case-sensitive.
         t.Project().DB = "MSSQL";
         t.Project().ConnectionString = "c";
       },
       "unsupported db type"},
      {"no connection data",
       [](ToscaTest& t) { Write(t.Dir() / "w.tws", Workspace("<RepoClass>oracle</RepoClass>", false)); },
       "no ConnectionData element in workspace file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // job_ is reset and SetUp run again, so each fault starts from a fresh folder and the default
    // args.
    job_ = {};
    SetUp();
    c.arrange(*this);
    support::error err = RunSetup();
    ASSERT_TRUE(err);
    // Only the message prefix is compared, so messages may go on past it, as the workspace-file
    // message does.
    EXPECT_EQ(err.Error().substr(0, c.error.size()), c.error);
  }
  // The logger is never cleared in the loop; the last error-level line of all cases is expected to
  // be the given-type message, which lists the accepted types in lowercase.
  const std::string logged = logger_.Messages(Level::Error).back();
  EXPECT_TRUE(logged.ends_with("MSSQL db type is not supported. Please provide one of: oracle | mssql")) << logged;
}

TEST_F(ToscaTest, AppiumIsRefusedAndNothingIsDiscoveredLocally) {
  toscaFrameWork builder({.ymlCfg = job_, .logger = logger_, .cwd = dir_->path()});
  EXPECT_FALSE(builder.Validate(support::Context::Background()));
  // Validate passes without Appium and fails once the job turns it on.
  job_.Appium.SetValue(support::Value(true));
  support::error err = builder.Validate(support::Context::Background());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "appium framework not supported for tosca framework");
  auto command = builder.GetDiscoveryCommandAndArgs(support::Context::Background());
  ASSERT_TRUE(command.ok());
  // Discovery has no local command: an empty CommandLine is returned.
  EXPECT_EQ(*command, execute::Command{execute::CommandLine{}}) << "no local command";
  EXPECT_FALSE(builder.RequiresAPIServer());
}

}  // namespace
}  // namespace quorvex::tosca
