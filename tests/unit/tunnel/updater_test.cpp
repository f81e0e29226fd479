/*
 * Tests the updater against local HTTP servers that a hosts override puts in place of the "prod"
 * download link. The updater fetches a release and its SHA-256 digest, checks one against the
 * other, swaps the executable in a temporary bin folder and leaves an empty marker file in a work
 * folder. SetUp writes an old script as the executable and builds the updater. Each test then
 * calls PointDownloadsAt before UpdateApplication, and some call Build again to change the
 * executable path or the marker folder. The failure cases check that the executable, the bin
 * folder's listing and the marker stay as they were.
 */
#include "tunnel/updater/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "common/built_in_endpoints.h"
#include "common/recording_logger.h"
#include "foundation/config/config.h"
#include "common/sha256_hex.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "common/account_config.h"
#include "common/http_test_server.h"
#include "common/port_holder.h"
#include "common/quick_clients.h"
#include "common/written_text.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/temp_folder.h"
#include "support/exit_error.h"

namespace quorvex::updater {
namespace {

namespace fs = std::filesystem;
using Answer = testing::ScriptedAnswer;
using testing::ListNames;
using testing::ReadAll;
using testing::RecordedRequest;
using testing::TestServer;

// The two bodies differ, so reading the executable shows which release is in place; kNew's size
// also sets the size limit in the too-large case.
const std::string kOld = "#!/bin/sh\necho old\n";
const std::string kNew = "#!/bin/sh\necho new release\n";

// The size check comes first so that compare never starts before the string's beginning: "a"
// against ".sha256" is simply false.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempFolder::Make("updater-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<platform::TempFolder>(std::move(*dir));
    fs::create_directories(Bin());
    fs::create_directories(Work());
    // Written with 0755 so the success case can check that the swapped file keeps these bits.
    exe_ = Bin() + "/quorvex";
    std::ofstream(exe_, std::ios::binary) << kOld;
    fs::permissions(exe_, fs::perms(0755));

    // By default the marker goes into Work(); tests that need another executable or marker folder
    // call Build again.
    Build(exe_, Work());
  }
  // The updater of the test's account, replacing `exe` and leaving the marker in `markerFolder`.
  void Build(const std::string& exe, const std::string& markerFolder) {
    // emplace destroys any earlier updater, so each Build starts from fresh dependencies.
    updater_.emplace(Updater::Deps{
        .cfg = cfg_, .logger = logger_, .clients = clients_, .executablePath = exe, .markerFolder = markerFolder});
  }
  // Restoring the built-in endpoints keeps one test's hosts override from reaching the next test.
  void TearDown() override { testing::RestoreBuiltInEndpoints(); }

  std::string Bin() const { return dir_->path() + "/bin"; }
  std::string Work() const { return dir_->path() + "/work"; }

  void PointDownloadsAt(const std::string& base) {
    const std::string file = dir_->path() + "/hosts.json";
    // Only the "prod" entry's BinaryDownloadLink is overridden, so every release request goes to
    // `base` followed by the release path.
    std::ofstream(file) << "{\"prod\": {\"BinaryDownloadLink\": \"" << base << "\"}}";
    // LoadHostsOverrides returns an error on failure; none is expected here.
    ASSERT_FALSE(global::LoadHostsOverrides(file));
  }

  std::unique_ptr<platform::TempFolder> dir_;
  std::string exe_;
  config::Config cfg_ = testing::AccountConfig();
  testing::RecordingLogger logger_;
  testing::QuickClients clients_;
  // Held in an optional so that Build and the size-limit case can replace it.
  std::optional<Updater> updater_;
};

// A server of the new release and its digest.
std::unique_ptr<TestServer> ReleaseServer() {
  // Any path ending in ".sha256" gets the hex digest of kNew; every other path gets kNew itself.
  return TestServer::Start([](const RecordedRequest& r) {
    if (EndsWith(r.path, ".sha256")) return Answer{200, testing::Sha256Hex(kNew)};
    return Answer{200, kNew};
  });
}

TEST_F(UpdaterTest, VerifiedReleaseReplacesTheExecutableAndLeavesTheMarker) {
  auto server = TestServer::Start([](const RecordedRequest& r) {
    // The digest is followed by two spaces and a file name, as sha256sum prints it, so the first
    // field alone must be taken as the digest.
    if (EndsWith(r.path, ".sha256")) return Answer{200, testing::Sha256Hex(kNew) + "  quorvex\n"};
    return Answer{200, kNew};
  });
  PointDownloadsAt(server->URL());

  ASSERT_FALSE(updater_->UpdateApplication(support::Context::Background(), "0.3.1"));
  EXPECT_EQ(ReadAll(exe_), kNew);
  // The staged download is gone once it has been renamed over the executable.
  EXPECT_EQ(ListNames(Bin()), std::vector<std::string>{"quorvex"});  // nothing beside it
  EXPECT_TRUE(fs::exists(Work() + "/quorvexupdate"));
  EXPECT_EQ(fs::file_size(Work() + "/quorvexupdate"), 0u);
  if (platform::OSName() != "windows") {  // Windows files carry no permission bits
    struct stat st {};
    ::stat(exe_.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ::stat((Work() + "/quorvexupdate").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // not writable by everyone
  }
  EXPECT_EQ(updater_->BinaryLink(), "BinaryDownloadLink");

  auto seen = server->Requests();
  // Exactly two requests are expected, first the release and then its digest.
  ASSERT_EQ(seen.size(), 2u);
  // The release of this system: "quorvex.exe" in the Windows entry.
  EXPECT_EQ(seen[0].path, "/quorvex/cli/0.3.1/" + global::PlatformOSKey() + "/" + platform::ExecutableName("quorvex"));
  // The release request carries the Basic credentials of the test account.
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic dTpr");
  EXPECT_EQ(seen[1].path, seen[0].path + ".sha256");
  EXPECT_EQ(logger_.Messages(lumber::Level::Info),
            std::vector<std::string>{"Auto updating binary ..................."});
  auto debug = logger_.Messages(lumber::Level::Debug);
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(debug[0], "Download url: " + server->URL() + seen[0].path);
  EXPECT_EQ(debug[1], "New binary downloaded successfully ");
}

TEST_F(UpdaterTest, RefusedReleaseLeavesTheExecutableUntouched) {
  struct Case {
    const char* name;
    int status;
    std::string digest;  // body of the .sha256 answer; empty: 404
    std::string code;
  };
  // Each case breaks either the release answer or the digest answer; all must end before the swap.
  const Case cases[] = {
      {"404", 404, testing::Sha256Hex("not found"), "ERR::BIN::UPD"},
      // The client gives up on server errors without an answer: a host failure.
      {"500", 500, testing::Sha256Hex(""), "ERR:HTTP:LINK"},
      {"digest mismatch", 200, testing::Sha256Hex("something else"), "ERR::BIN::UPD"},
      {"no digest", 200, "", "ERR::BIN::UPD"},
      {"digest not hex", 200, "<html>oops</html>", "ERR::BIN::UPD"},
  };
  for (const auto& c : cases) {
    auto server = TestServer::Start([&](const RecordedRequest& r) {
      // An empty digest in a case means the digest path answers 404.
      if (EndsWith(r.path, ".sha256")) return c.digest.empty() ? Answer{404, "missing"} : Answer{200, c.digest};
      return Answer{c.status, c.status == 200 ? kNew : "not found"};
    });
    PointDownloadsAt(server->URL());
    support::error err = updater_->UpdateApplication(support::Context::Background(), "0.3.1");
    ASSERT_TRUE(err) << c.name;
    EXPECT_TRUE(errs::HasCode(err, c.code)) << c.name << ": " << err.Error();
    if (c.code == "ERR::BIN::UPD") {
      // rfind with position 0 returns 0 only when the message starts with the prefix.
      EXPECT_EQ(errs::AsErr(err)->Message.rfind("Unable to update binary. ", 0), 0u) << c.name;
    }
    EXPECT_EQ(ReadAll(exe_), kOld) << c.name;
    EXPECT_EQ(ListNames(Bin()), std::vector<std::string>{"quorvex"}) << c.name;
    EXPECT_FALSE(fs::exists(Work() + "/quorvexupdate")) << c.name;
  }
}

TEST_F(UpdaterTest, TableAndHostFailures) {
  // An environment missing from the tables fails before any request and logs exactly one error.
  cfg_.Env = "nosuch";
  support::error err = updater_->UpdateApplication(support::Context::Background(), "1.0.0");
  EXPECT_TRUE(errs::HasCode(err, "ERR::INV::ENV")) << err.Error();
  ASSERT_EQ(logger_.Messages(lumber::Level::Error).size(), 1u);
  EXPECT_NE(logger_.Messages(lumber::Level::Error)[0].find("Invalid environment specified."), std::string::npos);

  // A port of the test's own that nothing listens on.
  testing::PortHolder dead(/*listen=*/false);
  // A zero port would mean nothing was bound, and the dead-host case would then prove nothing.
  ASSERT_NE(dead.port(), 0);
  cfg_.Env = "prod";
  PointDownloadsAt(dead.URL());
  err = updater_->UpdateApplication(support::Context::Background(), "1.0.0");
  ASSERT_TRUE(errs::HasCode(err, "ERR:HTTP:LINK")) << err.Error();
  // The message names the link, the environment and the platform key, and ends in a space.
  EXPECT_EQ(errs::AsErr(err)->Message,
            "Facing problem in connecting with BinaryDownloadLink - prod - " + global::PlatformOSKey() + " ");
  EXPECT_EQ(ReadAll(exe_), kOld);
  EXPECT_EQ(ListNames(Bin()), std::vector<std::string>{"quorvex"});
}

TEST_F(UpdaterTest, CredentialsDoNotFollowARedirectToAnotherHost) {
  auto mirror = ReleaseServer();
  const std::string mirrorBase = "http://localhost:" + std::to_string(mirror->port());
  // Every path on the origin answers 302 to the same path on the mirror, which is reached as
  // localhost.
  auto origin = TestServer::Start([&](const RecordedRequest& r) {
    return Answer{302, "", {{"Location", mirrorBase + r.path}}};
  });
  PointDownloadsAt(origin->URL());

  ASSERT_FALSE(updater_->UpdateApplication(support::Context::Background(), "2.0.0"));
  EXPECT_EQ(ReadAll(exe_), kNew);
  for (const auto& r : origin->Requests()) EXPECT_EQ(r.Header("Authorization"), "Basic dTpr") << r.path;
  // Both the release and the digest come from the mirror, and neither request may carry the
  // Authorization header.
  ASSERT_EQ(mirror->Requests().size(), 2u);
  for (const auto& r : mirror->Requests()) EXPECT_EQ(r.Header("Authorization"), "") << r.path;
}

TEST_F(UpdaterTest, ReplacementThatFailsLeavesNothingBehind) {
  auto server = ReleaseServer();
  PointDownloadsAt(server->URL());
  // A folder that is not empty cannot be renamed over.
  const std::string blocked = Bin() + "/blocked";
  fs::create_directories(blocked + "/inside");
  // Download and digest succeed here, so the failure comes only at the rename onto the blocked
  // folder.
  Build(blocked, Work());

  support::error err = updater_->UpdateApplication(support::Context::Background(), "0.3.1");
  ASSERT_TRUE(errs::HasCode(err, "ERR::BIN::UPD")) << err.Error();
  // The staged file is removed after the failed rename; only the folder and the untouched
  // executable remain.
  EXPECT_EQ(ListNames(Bin()), (std::vector<std::string>{"blocked", "quorvex"}));
  EXPECT_TRUE(fs::exists(blocked + "/inside"));
  EXPECT_FALSE(fs::exists(Work() + "/quorvexupdate"));
  // Unlike a marker failure, this error does not end the run.
  EXPECT_EQ(support::AsExitError(err), nullptr) << "the run goes on";
}

TEST_F(UpdaterTest, AVersionThatIsNoVersionOrAReleaseTooLargeIsRefused) {
  auto server = ReleaseServer();
  PointDownloadsAt(server->URL());
  // A version that is empty or holds path parts is refused before any request is made.
  for (const char* version : {"../../../../etc/x?", "", "1.0/../../x"}) {
    support::error err = updater_->UpdateApplication(support::Context::Background(), version);
    ASSERT_TRUE(errs::HasCode(err, "ERR::BIN::UPD")) << version << ": " << err.Error();
  }
  EXPECT_TRUE(server->Requests().empty()) << "nothing is asked for";

  // The limit is one byte under kNew's 27 bytes, so the message must read "more than the 26
  // allowed".
  updater_.emplace(Updater::Deps{.cfg = cfg_,
                                 .logger = logger_,
                                 .clients = clients_,
                                 .executablePath = exe_,
                                 .markerFolder = Work(),
                                 .maxReleaseBytes = kNew.size() - 1});
  support::error err = updater_->UpdateApplication(support::Context::Background(), "0.3.1");
  ASSERT_TRUE(errs::HasCode(err, "ERR::BIN::UPD")) << err.Error();
  EXPECT_NE(err.Error().find("more than the " + std::to_string(kNew.size() - 1) + " allowed"), std::string::npos)
      << err.Error();
  EXPECT_TRUE(RefusedForItsSize(err));
  EXPECT_EQ(ReadAll(exe_), kOld);
  EXPECT_EQ(ListNames(Bin()), std::vector<std::string>{"quorvex"});
  // A digest mismatch shares the ERR::BIN::UPD code, yet RefusedForItsSize is false for it, so the
  // two can be told apart.
  EXPECT_FALSE(RefusedForItsSize(errs::ErrBinUpd(support::New("digest mismatch"))));
}

TEST_F(UpdaterTest, AnEndedContextGivesInterruptedAndChangesNothing) {
  auto server = ReleaseServer();
  PointDownloadsAt(server->URL());
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  // Cancelled before the call, so the update stops before anything is downloaded or written.
  cancel();
  support::error err = updater_->UpdateApplication(ctx, "0.3.1");
  EXPECT_TRUE(support::Is(err, ErrUpdateInterrupted)) << err.Error();
  EXPECT_FALSE(RefusedForItsSize(err));
  EXPECT_EQ(ReadAll(exe_), kOld);
  EXPECT_EQ(ListNames(Bin()), std::vector<std::string>{"quorvex"});
  EXPECT_FALSE(fs::exists(Work() + "/quorvexupdate"));
}

TEST_F(UpdaterTest, StaleStagedFilesOfEarlierUpdatesAreSwept) {
  auto server = ReleaseServer();
  PointDownloadsAt(server->URL());
  // Only a file whose name starts with ".quorvex.new-" and that is old is swept: old111 goes,
  // fresh2 is too recent, and users.quorvex.new-x has another name.
  const auto twoHoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* name : {".quorvex.new-old111", ".quorvex.new-fresh2", "users.quorvex.new-x"}) {
    std::ofstream(Bin() + "/" + name) << "partial";
  }
  fs::last_write_time(Bin() + "/.quorvex.new-old111", twoHoursAgo);
  fs::last_write_time(Bin() + "/users.quorvex.new-x", twoHoursAgo);
  // A link, where the system lets a test make one.
  std::error_code noLinks;
  // The error_code overload keeps a system that forbids links from throwing; noLinks is set
  // instead.
  fs::create_symlink(Work(), Bin() + "/.quorvex.new-link22", noLinks);

  ASSERT_FALSE(updater_->UpdateApplication(support::Context::Background(), "0.3.1"));
  // The old leftover goes; one that may belong to a running update, a file of
  // another name and a link stay.
  std::vector<std::string> kept{".quorvex.new-fresh2", ".quorvex.new-link22", "quorvex", "users.quorvex.new-x"};
  // Index 1 is the link's entry, dropped when the link could not be made.
  if (noLinks) kept.erase(kept.begin() + 1);
  EXPECT_EQ(ListNames(Bin()), kept);
  // The sweep leaves the folder the link points to in place.
  EXPECT_TRUE(fs::is_directory(Work()));
}

TEST_F(UpdaterTest, MarkerThatCannotBeMadeEndsTheRunAfterTheSwap) {
  auto server = ReleaseServer();
  PointDownloadsAt(server->URL());
  // The marker's parent folder does not exist, so the marker cannot be written.
  Build(exe_, dir_->path() + "/no/such/folder");
  support::error err = updater_->UpdateApplication(support::Context::Background(), "0.3.1");
  const support::ExitError* exit = support::AsExitError(err);
  ASSERT_NE(exit, nullptr) << err.Error();
  EXPECT_EQ(exit->status, 1);
  EXPECT_TRUE(exit->reported);
  // The executable is already new, so the swap took place before the marker failed and ended the
  // run with status 1.
  EXPECT_EQ(ReadAll(exe_), kNew);
}

}  // namespace
}  // namespace quorvex::updater
