// The discovery helper's manager against the fake service, with each of the
// three download tables on a path of its own, and its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/quick_clients.h"
#include "common/recording_logger.h"
#include "common/recording_runner.h"
#include "common/service_test.h"
#include "common/tool_program.h"
#include "common/wait_until.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/file_lock.h"
#include "platform/temp_folder.h"
#include "tunnel/fennickmanager/fennickmanager.h"

namespace quorvex::fennickmanager {
namespace {

namespace fs = std::filesystem;

// A well-formed digest file that matches no helper.
const std::string kWrongDigest = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa  fennick\n";

// A helper that answers `version` to --version; under wine, the stand-in
// that runs that script (common/tool_program.h).
std::string Helper(const std::string& version) {
  return testing::ToolProgram("#!/bin/sh\nprintf '" + version + "\\n'\n");
}

// The download table's key of the system the tests run on.
#ifdef _WIN32
constexpr const char* kPlatform = "windows";
#else
constexpr const char* kPlatform = "linux";
#endif

// The permission bits, which only a POSIX system has.
void ExpectMode(const std::string& path, fs::perms want) {
#ifdef _WIN32
  (void)path, (void)want;
#else
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, want) << path;
#endif
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FennickTest : public testing::ServiceTest<> {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    MakeFolder("fennick-test");
    cfg_.TargetDirectory = tmp_->path();
    auto locks = platform::TempFolder::Make("fennick-locks-");
    ASSERT_TRUE(locks.ok()) << locks.err().Error();
    locks_ = std::make_unique<platform::TempFolder>(std::move(*locks));
    // Each table on a path of its own; the second one's host refuses
    // connections unless a test says otherwise.
    UseTables(fake_->URL() + "/t2");
    ASSERT_TRUE(fake_->AddRules(
        R"({"method": "GET", "path": "*/v1.0/fennick-version", "match": "glob",
            "responses": [{"status": 200, "body": {"min": "1.0.0", "max": "1.2.0"}}]})"));
  }

  void UseTables(const std::string& secondary) {
    const std::string hosts = tmp_->path() + "/hosts.json";
    std::ofstream(hosts) << R"({"prod": {"*": ")" << fake_->URL() << R"(", "FennickBinaryDownloadLink": ")"
                         << fake_->URL() << R"(/t1", "FennickSecondaryDownloadLink": ")" << secondary
                         << R"(", "FennickTertiaryDownloadLink": ")" << fake_->URL() << R"(/t3"}})";
    ASSERT_FALSE(global::LoadHostsOverrides(hosts));
  }

  static std::string Path(int table) {
    return "/t" + std::to_string(table) + "/quorvex/" + kPlatform + "/" + testing::ProgramName("fennick");
  }
  void Answer(int table, int status) {
    ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": ")" + Path(table) + R"(", "responses": [{"status": )" +
                                std::to_string(status) + R"(, "body": "no"}]})"));
  }
  void Serve(int table, const std::string& version, const std::string& digest = "") {
    ASSERT_TRUE(fake_->ServeFile(Path(table), Helper(version), digest));
  }
  std::string Installed() const { return tmp_->path() + "/.quorvex/" + testing::ProgramName("fennick"); }
  // The name of a download's staged file, which is named after the helper's
  // file.
  static std::string Staged(const std::string& ending) {
    return "." + testing::ProgramName("fennick") + ".new-" + ending;
  }
  void Install(const std::string& content) {
    fs::create_directories(tmp_->path() + "/.quorvex");
    std::ofstream(Installed(), std::ios::binary) << content;
    fs::permissions(Installed(), fs::perms(0755));
  }
  size_t Downloads(int table) { return fake_->Requests("GET", Path(table)).size(); }
  // What the work folder holds besides the helper: no staged leftovers, and
  // nothing of the update lock.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp_->path() + "/.quorvex")) {
      const std::string name = entry.path().filename().string();
      if (name != testing::ProgramName("fennick")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The files of the lock folder.
  std::vector<std::string> LockFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(locks_->path())) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  FennickManager Manager() {
    return FennickManager({.cfg = cfg_,
                           .logger = logger_,
                           .th = th_,
                           .clients = clients_,
                           .runner = runner_,
                           .lockFolder = locks_->path()});
  }

  std::unique_ptr<platform::TempFolder> locks_;
  terminal::TerminalHelper th_{nullptr};
  std::vector<std::chrono::milliseconds> waits_;
  testing::QuickClients clients_{&waits_};
  execute::SystemRunner runner_;
};

TEST_F(FennickTest, MissingHelperComesFromTheFirstTableThatServesAGoodCopy) {
  UseTables("http://127.0.0.1:1/t2");
  Answer(1, 404);
  Serve(3, "1.2.0");
  EXPECT_FALSE(Manager().UpdateFennick(support::Context::Background()));
  EXPECT_EQ(Read(Installed()), Helper("1.2.0"));
  ExpectMode(Installed(), fs::perms(0755));
  ExpectMode(tmp_->path() + "/.quorvex", fs::perms(0755));
  EXPECT_EQ(Downloads(1), 1u);
  EXPECT_EQ(Downloads(3), 1u);
  EXPECT_TRUE(Leftovers().empty());
  // No version is asked for when there is no helper.
  EXPECT_TRUE(fake_->Requests("GET", "/sentinel/v1.0/fennick-version").empty());
}

TEST_F(FennickTest, EachTableFailureGivesItsCode) {
  const auto table1 = global::DownloadTable(global::FennickBinaryDownloadLink);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* code;
    std::string message;
  };
  const Case cases[] = {
      {"403", [&] { Answer(1, 403); }, "ERR::HTTP::NTFND",
       "Http request returned 404 Unable to find test discovery dependency executable from URL: "},
      // The host answered every attempt: no connection problem.
      {"500 through the retries", [&] { Answer(1, 500); }, "ERR:HTTP:LINK",
       "No usable answer came from FennickBinaryDownloadLink - prod - " + std::string(kPlatform) + ": GET "},
      {"digest mismatch", [&] { Serve(1, "1.2.0", kWrongDigest); }, "ERR::BIN::INV",
       "Binary is partially Downloaded. "},
      {"no digest",
       [&] {
         ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": ")" + Path(1) +
                                     R"(", "responses": [{"status": 200, "body": "#!/bin/sh\n"}]})"));
       },
       "ERR::BIN::INV", "Binary is partially Downloaded. "},
      {"unreadable digest", [&] { Serve(1, "1.2.0", "x"); }, "ERR::BIN::INV", "Binary is partially Downloaded. "},
      {"a helper that does not run",
       [&] { ASSERT_TRUE(fake_->ServeFile(Path(1), testing::ToolProgram("#!/bin/sh\nexit 3\n"))); }, "ERR::BIN::INV",
       "Binary is partially Downloaded. "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fake_->Reset());
    waits_.clear();
    Install(Helper("1.0.0"));
    c.arrange();
    errs::Err err = Manager().DownloadFennick(table1, support::Context::Background());
    EXPECT_EQ(err.Code, c.code);
    EXPECT_EQ(err.Message.rfind(c.message, 0), 0u) << err.Message;
    // The installed helper stays as it was, with nothing beside it.
    EXPECT_EQ(Read(Installed()), Helper("1.0.0"));
    EXPECT_TRUE(Leftovers().empty());
  }
  // The 500 was asked again through the client's retries.
  ASSERT_TRUE(fake_->Reset());
  Answer(1, 500);
  (void)Manager().DownloadFennick(table1, support::Context::Background());
  EXPECT_EQ(Downloads(1), 5u);
}

TEST_F(FennickTest, TheVersionDecidesWhetherToDownload) {
  struct Case {
    const char* name;
    std::string installed;
    bool downloads;
  };
  const Case cases[] = {
      {"current", Helper("1.2.0"), false},
      {"outdated", Helper("1.0.0"), true},
      {"newer", Helper("9.9.9"), true},
      {"empty --version", testing::ToolProgram("#!/bin/sh\n"), true},
      {"failing --version", testing::ToolProgram("#!/bin/sh\nexit 1\n"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->Reset();
    ASSERT_TRUE(fake_->AddRules(
        R"({"method": "GET", "path": "*/v1.0/fennick-version", "match": "glob",
            "responses": [{"status": 200, "body": {"max": " 1.2.0 "}}]})"));
    Serve(1, "1.2.0");
    Install(c.installed);
    const support::error err = Manager().UpdateFennick(support::Context::Background());
    EXPECT_FALSE(err) << err.Error();
    EXPECT_EQ(Downloads(1), c.downloads ? 1u : 0u);
    EXPECT_EQ(Read(Installed()), c.downloads ? Helper("1.2.0") : c.installed);
    const auto asked = fake_->Requests("GET", "/sentinel/v1.0/fennick-version");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].HasHeader("Authorization"));
  }
}

TEST_F(FennickTest, EveryTableFailingLeavesTheOldHelperAndGivesAdvice) {
  Install(Helper("1.0.0"));
  UseTables(fake_->URL() + "/t2");
  Answer(1, 404);
  Answer(2, 404);
  Answer(3, 404);
  support::error err = Manager().UpdateFennick(support::Context::Background());
  ASSERT_TRUE(err);
  EXPECT_TRUE(errs::HasCode(err, "ERR::HTTP::NTFND"));
  EXPECT_NE(err.Error().find(Path(3)), std::string::npos);
  EXPECT_EQ(Read(Installed()), Helper("1.0.0"));
  EXPECT_TRUE(Leftovers().empty());
  const std::string logged = Logged();
  EXPECT_NE(logged.find("ERR::FENNICK::DOWN"), std::string::npos);
  EXPECT_NE(logged.find("Please try downloading it from the link " + fake_->URL() + Path(1)), std::string::npos);
}

// A helper that answers "--version" with nothing is replaced only by a
// download that worked: when every table fails it stays byte for byte. The
// staged file a killed download left is removed by the next update.
TEST_F(FennickTest, AFailedUpdateLeavesADamagedHelperAsItWasAndSweepsLeftovers) {
  const std::string damaged = testing::ToolProgram("#!/bin/sh\n# answers nothing\n");
  Install(damaged);
  const std::string work = tmp_->path() + "/.quorvex";
  std::ofstream(work + "/" + Staged("Kd93jQ"));  // empty, as a kill leaves it
  std::ofstream(work + "/" + Staged("x7Lm2p")) << "#!/bin/sh\npart";
  std::ofstream(work + "/notes.new-keep") << "not ours";
  std::error_code noLinks;
  fs::create_symlink(Installed(), work + "/" + Staged("link01"), noLinks);
  UseTables(fake_->URL() + "/t2");
  Answer(1, 404);
  Answer(2, 404);
  Answer(3, 404);

  support::error err = Manager().UpdateFennick(support::Context::Background());
  ASSERT_TRUE(err);
  EXPECT_TRUE(errs::HasCode(err, "ERR::HTTP::NTFND")) << err.Error();
  EXPECT_EQ(Read(Installed()), damaged);
  ExpectMode(Installed(), fs::perms(0755));
  EXPECT_EQ(Downloads(1), 1u);
  std::vector<std::string> left = Leftovers();
  std::vector<std::string> want{"notes.new-keep"};
  if (!noLinks) want.insert(want.begin(), Staged("link01"));
  EXPECT_EQ(left, want);
}

// While another update holds the lock, its staged file is its own: an update
// that gives up waiting removes nothing and downloads nothing.
TEST_F(FennickTest, AnUpdateWaitsForTheOneUnderWayAndLeavesItsStagedFile) {
  // An update with nothing to do shows where the lock is.
  Install(Helper("1.2.0"));
  ASSERT_FALSE(Manager().UpdateFennick(support::Context::Background()));
  const auto lockFiles = LockFiles();
  ASSERT_FALSE(lockFiles.empty());
  Install(Helper("1.0.0"));
  const std::string staged = tmp_->path() + "/.quorvex/" + Staged("Live01");
  std::ofstream(staged) << "#!/bin/sh\n";
  auto held = platform::FileLock::Acquire(lockFiles.front(), support::Context::Background());
  ASSERT_TRUE(held.ok()) << held.err().Error();
  Serve(1, "1.2.0");

  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  cancel();
  EXPECT_TRUE(Manager().UpdateFennick(ctx));
  EXPECT_TRUE(fs::exists(staged));
  EXPECT_EQ(Downloads(1), 0u);
  EXPECT_EQ(Read(Installed()), Helper("1.0.0"));
}

// The update lock lives in the lock folder, named after the helper's
// folder: the project keeps nothing of it, another project has a lock of its
// own, and a folder named through a link shares the lock of its real path.
TEST_F(FennickTest, TheUpdateLockStaysOutOfTheProjectAndBelongsToTheHelpersFolder) {
  Serve(1, "1.2.0");
  ASSERT_FALSE(Manager().UpdateFennick(support::Context::Background()));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  const auto lockFiles = LockFiles();
  ASSERT_FALSE(lockFiles.empty());
  for (const auto& path : lockFiles) {
    EXPECT_EQ(fs::path(path).filename().string().rfind("fennick-", 0), 0u) << path;
  }

  std::error_code noLinks;
  const std::string alias = tmp_->path() + "-alias";
  fs::create_directory_symlink(tmp_->path(), alias, noLinks);
  if (!noLinks) {
    cfg_.TargetDirectory = alias;
    EXPECT_FALSE(Manager().UpdateFennick(support::Context::Background()));
    EXPECT_EQ(LockFiles(), lockFiles) << "the same helper, the same lock";
    fs::remove(alias);
  }

  auto other = platform::TempFolder::Make("fennick-other-");
  ASSERT_TRUE(other.ok());
  cfg_.TargetDirectory = other->path();
  EXPECT_FALSE(Manager().UpdateFennick(support::Context::Background()));
  EXPECT_GT(LockFiles().size(), lockFiles.size()) << "another helper, another lock";
}

// An interrupted download says it was interrupted: no next table, no
// advice about the network.
TEST_F(FennickTest, AnInterruptedDownloadSaysSoWithoutNetworkAdvice) {
  ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": ")" + Path(1) + R"(", "responses": [{"hold": "never"}]})"));
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  std::thread interrupt([&] {
    // Recorded as it arrives, before the fake holds it.
    EXPECT_TRUE(testing::WaitUntil([&] { return Downloads(1) == 1; }));
    cancel();
  });
  support::error err = Manager().UpdateFennick(ctx);
  interrupt.join();
  ASSERT_TRUE(err);
  EXPECT_TRUE(errs::HasCode(err, "ERR::HTTP::INTR")) << err.Error();
  EXPECT_NE(err.Error().find("was interrupted"), std::string::npos) << err.Error();
  EXPECT_EQ(Downloads(3), 0u) << "no other table is tried";
  for (const auto& entry : logger_.Entries()) EXPECT_EQ(entry.message.find("firewall"), std::string::npos);
  EXPECT_FALSE(fs::exists(Installed()));
}

TEST_F(FennickTest, FailuresThatNoOtherTableCuresStopTheFallback) {
  // The environment has no entry in the first table: nothing is fetched.
  cfg_.Env = "test";
  support::error err = Manager().UpdateFennick(support::Context::Background());
  EXPECT_TRUE(errs::HasCode(err, "ERR::INV::ENV"));
  EXPECT_TRUE(fake_->Requests("GET").empty());
  cfg_.Env = "prod";

  const DownloadTable noPlatform = {{"prod", {{"plan9/amd64", fake_->URL() + Path(1)}}}};
  auto manager = Manager();
  EXPECT_EQ(manager.DownloadFennick(noPlatform, support::Context::Background()).Code, "ERR::UPD::NF");
  EXPECT_EQ(manager.BinaryLink(), noPlatform);

  // A failed version call fails the update of an installed helper.
  Install(Helper("1.0.0"));
  ASSERT_TRUE(fake_->AddRules(
      R"({"method": "GET", "path": "*/v1.0/fennick-version", "match": "glob", "responses": [{"status": 200, "body": "<html>"}]})"));
  err = Manager().UpdateFennick(support::Context::Background());
  EXPECT_TRUE(errs::HasCode(err, "ERR::JSON::DCD"));
  EXPECT_EQ(Downloads(1), 0u);
}

TEST(FennickCommandBuilder, OptionsByValueType) {
  using support::Value;
  struct Case {
    const char* name;
    Value::Map args;
    models::TextList os;
    const char* command;
  };
  const Case cases[] = {
      {"no args, no matrix", {}, {}, "fennick"},
      {"query quoted", {{"query", Value("tag = smoke")}}, {}, "fennick --query=\"tag = smoke\""},
      {"other text", {{"tags", Value("smoke")}}, {"win", "linux"}, "fennick --tags=smoke --targetOs=linux "},
      {"mixed list",
       {{"list", Value(Value::List{Value("a"), Value(1.5), Value(int64_t{2}), Value(true)})}},
       {},
       "fennick --list=a 1.500000 2 true"},
      {"boolean", {{"flag", Value(false)}}, {}, "fennick --flag=false"},
      {"bare number and map skipped",
       {{"n", Value(int64_t{3})}, {"f", Value(2.5)}, {"m", Value(Value::Map{{"a", Value("b")}})}, {"z", Value()}},
       {},
       "fennick"},
      {"empty matrix.os", {{"tags", Value("x")}}, {}, "fennick --tags=x"},
  };
  testing::RecordingLogger logger;
  config::Config cfg;
  terminal::TerminalHelper th(nullptr);
  testing::QuickClients clients;
  testing::RecordingRunner runner;  // building the command starts nothing
  FennickManager manager({.cfg = cfg, .logger = logger, .th = th, .clients = clients, .runner = runner});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    models::ZentrailYamlConfig model;
    if (!c.args.empty()) model.TestDiscovery["args"] = Value(c.args);
    if (std::string(c.name) == "empty matrix.os") model.Matrix["os"] = {};
    if (!c.os.empty()) model.Matrix["os"] = c.os;
    auto command = manager.FennickCommandBuilder(support::Context::Background(), model);
    ASSERT_TRUE(command.ok());
    EXPECT_EQ(*command, c.command);
  }
}

}  // namespace
}  // namespace quorvex::fennickmanager
