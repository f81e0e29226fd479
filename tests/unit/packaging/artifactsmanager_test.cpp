#include "packaging/artifactsmanager/artifactsmanager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "common/built_in_endpoints.h"
#include "common/fake_service.h"
#include "common/fake_service_suite.h"
#include "common/service_test.h"
#include "common/http_test_server.h"
#include "common/quick_clients.h"
#include "common/scoped_env.h"
#include "common/tool_program.h"
#include "common/written_text.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "packaging/artifactsmanager/fetch.h"
#include "packaging/artifactsmanager/links.h"
#include "packaging/artifactsmanager/service.h"
#include "platform/system.h"
#include "platform/temp_folder.h"

namespace quorvex::artifactsmanager {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::FilesBelow;
using testing::ReadAll;
using testing::RecordedRequest;
using testing::ScopedEnv;

// Every request to the fake's own host must carry this Authorization header; requests to any other
// host must carry none.
constexpr const char* kBasicUK = "Basic dTpr";  // u:k

// A zip archive's bytes with the given entries, built with libzip.
std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& entries, const fs::path& scratch) {
  int code = 0;
  // The archive is built in a scratch file and read back whole; ZIP_TRUNCATE lets the same scratch
  // path be reused.
  zip_t* archive = zip_open(scratch.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  EXPECT_NE(archive, nullptr);
  for (const auto& [name, data] : entries) {
    // With 0 as the last argument libzip does not free the buffer; the entries' strings stay alive
    // until zip_close, which is when the data is read.
    zip_source_t* src = zip_source_buffer(archive, data.data(), data.size(), 0);
    // Names are stored as given, "../evil" included, so the download's handling of such an entry
    // can be checked.
    EXPECT_GE(zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  EXPECT_EQ(zip_close(archive), 0);
  return ReadAll(scratch);
}

std::string Base64(const std::string& in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Each full group of three bytes becomes four characters, six bits at a time from the top.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  // One byte left gives two characters and "==": for "M" (0x4D), v is 0x4D0000, indexes 19 and 16,
  // so "TQ==".
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

class ArtifactsManagerTest : public testing::ServiceTest<> {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(MakeFolder("qvx-artifacts-"));
    target_ = fs::path(tmp_->path()) / "project";
    fs::create_directories(target_);
    cfg_.TargetDirectory = target_.string();
    // Console output goes to an anonymous temporary file so each test can read back what was
    // printed.
    console_ = std::tmpfile();
  }
  void TearDown() override {
    // The blob tests set this global; resetting it here keeps it from reaching later tests.
    global::AzureSDKEnabled = false;
    if (console_) std::fclose(console_);
    ServiceTest::TearDown();
  }

  ArtifactsManager::Deps Deps() {
    // The 10 ms zip retry wait keeps repeated asks short; blobScheme "http" matches the fake's
    // plain-HTTP links that the blob tests load.
    return ArtifactsManager::Deps{.cfg = cfg_,
                                  .logger = logger_,
                                  .th = th_,
                                  .clients = clients_,
                                  .runner = runner_,
                                  .console = console_,
                                  .zipRetryWait = std::chrono::milliseconds(10),
                                  .blobScheme = "http"};
  }
  std::string Console() { return testing::StreamText(console_); }
  fs::path Artifacts() const { return target_ / "artifacts"; }
  std::string Link(const std::string& path) const { return fake_->URL() + path; }
  void Load(const Json& spec) { ASSERT_TRUE(fake_->AddArtifacts(spec.dump())); }
  static jobmanager::Job JobOf(std::vector<std::string> tasks) {
    jobmanager::Job job;
    // The fixed ID "job-1" is the key the zip and real-device tests load their jobs under.
    job.ID = "job-1";
    for (auto& id : tasks) {
      jobmanager::Task task;
      task.ID = id;
      job.Tasks.push_back(task);
    }
    return job;
  }

  fs::path target_;
  std::FILE* console_ = nullptr;
  // CI is "true" for each test's lifetime and restored afterwards.
  ScopedEnv ci_{"CI", "true"};
  terminal::TerminalHelper th_;
  testing::QuickClients clients_;
  execute::SystemRunner runner_;
  models::ZentrailYamlConfig model_;
};

TEST_F(ArtifactsManagerTest, PerTaskLinksLandInTheLayoutTheSwitchesChoose) {
  struct Case {
    bool merge;
    bool taskIdentifier;
    std::set<std::string> want;
  };
  // Task numbers 3 and 4 replace the IDs in paths ("run-t1" becomes "run-3"). Apart, each task has
  // its own numbered folder; merged, the second task's clashing summary gets "-4"; with the
  // identifier switch every file gets its task's number.
  const Case cases[] = {
      {false, false, {"3/logs/run-3.txt", "3/logs/summary.txt", "4/logs/summary.txt"}},
      {true, false, {"logs/run-3.txt", "logs/summary.txt", "logs/summary-4.txt"}},
      {true, true, {"logs/run-3-3.txt", "logs/summary-3.txt", "logs/summary-4.txt"}},
  };
  for (const auto& c : cases) {
    // The cases share the fixture, so each starts from an empty folder and a reset fake.
    fs::remove_all(Artifacts());
    ASSERT_TRUE(fake_->Reset());
    Load({{"tasks",
           {{"t1",
             {{"links", {Link("/artefacts/t1/logs/run-t1.txt"), Link("/artefacts/t1/logs/summary.txt")}},
              {"number", 3}}},
            {"t2", {{"links", {Link("/artefacts/t2/logs/summary.txt")}}, {"number", 4}}}}},
          {"files",
           {{"/artefacts/t1/logs/run-t1.txt", {{"content", "run of t1"}}},
            {"/artefacts/t1/logs/summary.txt", {{"content", "summary of t1"}}},
            {"/artefacts/t2/logs/summary.txt", {{"content", "summary of t2"}}}}}});
    model_.MergeArtifacts = c.merge;
    model_.TaskIdentifierInNonConflictingArtefacts = c.taskIdentifier;
    ArtifactsManager manager(Deps());
    auto err = manager.DownloadArtifacts(support::Context::Background(), JobOf({"t1", "t2"}), model_);
    ASSERT_FALSE(err) << err.Error();
    EXPECT_EQ(FilesBelow(Artifacts()), c.want) << c.merge << c.taskIdentifier;
    // Whichever finished first, the first task's file keeps the plain name.
    const std::string firstSummary =
        c.merge ? (c.taskIdentifier ? "logs/summary-3.txt" : "logs/summary.txt") : "3/logs/summary.txt";
    EXPECT_EQ(ReadAll(Artifacts() / firstSummary), "summary of t1");
    for (const auto& r : fake_->Requests("GET", "/artefacts/*")) {
      EXPECT_EQ(r.Header("Authorization"), kBasicUK) << r.path;  // the service's own host
    }
    if (platform::OSName() != "windows") {  // Windows files carry no permission bits
      // Downloaded files get mode 0644; only the first name of the set is checked.
      EXPECT_EQ(fs::status(Artifacts() / *c.want.begin()).permissions() & fs::perms::mask, fs::perms(0644));
    }
  }
}

TEST_F(ArtifactsManagerTest, TaskNumbersAndRefusedTasks) {
  // -1 passes the task over; a number that is not found gives 0.
  Load({{"tasks",
         {{"t1", {{"links", {Link("/artefacts/t1/a/x.txt")}}, {"number", -1}}},
          {"t2", {{"links", {Link("/artefacts/t2/a/y.txt")}}}}}},
        {"files", {{"/artefacts/t1/a/x.txt", {{"content", "x"}}}, {"/artefacts/t2/a/y.txt", {{"content", "y"}}}}}});
  ArtifactsManager manager(Deps());
  auto err = manager.DownloadArtifacts(support::Context::Background(), JobOf({"t1", "t2"}), model_);
  ASSERT_FALSE(err) << err.Error();
  // t1 is passed over without a request, and t2, which has no number, lands under "0".
  EXPECT_EQ(FilesBelow(Artifacts()), (std::set<std::string>{"0/a/y.txt"}));
  EXPECT_TRUE(fake_->Requests("GET", "/artefacts/t1/a/x.txt").empty());

  // A first task that is refused fails the download; a later one is passed over.
  fs::remove_all(Artifacts());
  // (A 500 is retried and ends as a connection failure, which fails too.)
  Load({{"tasks", {{"t1", {{"links", Json::array()}, {"links_status", 403}}}, {"t2", {{"number", 5}}}}}});
  // t1 comes first and its links are refused with 403, so the whole download fails with a coded
  // error that carries the status.
  err = manager.DownloadArtifacts(support::Context::Background(), JobOf({"t1", "t2"}), model_);
  ASSERT_TRUE(err);
  const errs::Err* coded = errs::AsErr(err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code, "ERR::DWN::ART");
  EXPECT_EQ(coded->Message, "Unable to download artifacts from sentinal Artifacts not downloaded");
  EXPECT_EQ(coded->Extras, std::vector<std::string>{"Status code for failed download artificats: 403"});

  // Reversed, t2 (number 5) downloads first and the refused t1 after it is passed over without
  // error.
  err = manager.DownloadArtifacts(support::Context::Background(), JobOf({"t2", "t1"}), model_);
  EXPECT_FALSE(err) << err.Error();
  EXPECT_EQ(FilesBelow(Artifacts()), (std::set<std::string>{"5/a/y.txt"}));
}

// The account's credentials go to the service's own hosts: along a redirect
// to the same origin too, never to another host, redirected there or not.
TEST_F(ArtifactsManagerTest, CredentialsGoOnlyToTheServicesHostAlongARedirectThereAndNeverElsewhere) {
  // Answers 200 with "x" to any request and records each.
  auto foreign = testing::TestServer::Start([](const RecordedRequest&) { return testing::ScriptedAnswer{200, "x"}; });
  // Four links: one to the own host, one straight to the foreign server, one redirected there, and
  // one redirected back to the own host.
  Load({{"tasks",
         {{"t1",
           {{"links",
             {Link("/artefacts/t1/own.txt"), foreign->URL() + "/artefacts/t1/foreign.txt",
              Link("/artefacts/t1/moved.txt"), Link("/artefacts/t1/here.txt")}},
            {"number", 1}}}}},
        {"files",
         {{"/artefacts/t1/own.txt", {{"content", "own"}}},
          {"/artefacts/t1/moved.txt", {{"redirect", foreign->URL() + "/artefacts/t1/elsewhere.txt"}}},
          {"/artefacts/t1/here.txt", {{"redirect", Link("/artefacts/t1/own.txt")}}}}}});
  ArtifactsManager manager(Deps());
  auto err = manager.DownloadArtifacts(support::Context::Background(), JobOf({"t1"}), model_);
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(FilesBelow(Artifacts()),
            (std::set<std::string>{"1/own.txt", "1/foreign.txt", "1/moved.txt", "1/here.txt"}));
  auto foreignSeen = foreign->Requests();
  // The foreign server is reached twice, once directly and once through the redirect.
  ASSERT_EQ(foreignSeen.size(), 2u);
  for (const auto& r : foreignSeen) EXPECT_FALSE(r.HasHeader("Authorization")) << r.path;
  auto own = fake_->Requests("GET", "/artefacts/t1/own.txt");
  ASSERT_EQ(own.size(), 2u);  // asked for itself, then reached by the redirect
  for (const auto& r : own) EXPECT_EQ(r.Header("Authorization"), kBasicUK) << "the redirect to the same origin too";
  // The credential's text appears nowhere in the log.
  EXPECT_EQ(Logged().find(":k"), std::string::npos);
}

// Side by side, judged from what the fake saw at once rather than from the
// clock, which a busy machine stretches.
TEST_F(ArtifactsManagerTest, LinksDownloadSideBySideAtMostEightAtOnce) {
  Json links = Json::array();
  Json files = Json::object();
  for (int i = 0; i < 24; ++i) {
    const std::string path = "/artefacts/t1/f" + std::to_string(i) + ".txt";
    links.push_back(Link(path));
    // Each answer takes 0.2 s, long enough for downloads to overlap.
    files[path] = {{"content", "file " + std::to_string(i)}, {"delay", 0.2}};
  }
  Load({{"tasks", {{"t1", {{"links", links}, {"number", 1}}}}}, {"files", files}});
  ArtifactsManager manager(Deps());
  auto err = manager.DownloadArtifacts(support::Context::Background(), JobOf({"t1"}), model_);
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(FilesBelow(Artifacts() / "1").size(), 24u);
  // Overlap gives the most requests for these paths that the fake served at one time: at most 8
  // shows the limit, at least 2 that they ran side by side.
  const int most = fake_->Overlap("/artefacts/t1/f*");
  EXPECT_LE(most, 8);
  EXPECT_GE(most, 2);
}

TEST_F(ArtifactsManagerTest, LinksThatWouldLeaveTheFolderAreRefusedAndNothingIsWritten) {
  // Plain and percent-encoded "..", encoded slashes and backslashes, and a link with no segment
  // after the first all fail the same way.
  const std::vector<std::string> paths = {"/artefacts/t1/../../../evil.txt", "/artefacts/t1/%2e%2e/%2e%2e/evil.txt",
                                          "/artefacts/t1/a%2f..%2f..%2fevil.txt", "/artefacts/t1/a%5c..%5cevil.txt",
                                          "/artefacts"};
  for (const auto& path : paths) {
    ASSERT_TRUE(fake_->Reset());
    Load({{"tasks", {{"t1", {{"links", {Link(path)}}, {"number", 1}}}}}});
    ArtifactsManager manager(Deps());
    auto err = manager.DownloadArtifacts(support::Context::Background(), JobOf({"t1"}), model_);
    ASSERT_TRUE(err) << path;
    const errs::Err* coded = errs::AsErr(err);
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Message,
              "Unable to download artifacts from sentinal Artifacts not downloaded in the target directory");
    // The refusal comes before any request for the file is made.
    EXPECT_TRUE(fake_->Requests("GET", "*evil*").empty()) << path;
    // Not one file anywhere under the test's temporary folder, not only under "artifacts".
    EXPECT_TRUE(FilesBelow(tmp_->path()).empty()) << path;
  }
}

TEST_F(ArtifactsManagerTest, OnlyTwoHundredsAreKept) {
  Load({{"tasks", {{"t1", {{"links", {Link("/artefacts/t1/ok.txt"), Link("/artefacts/t1/gone.txt")}}, {"number", 1}}}}},
        {"files",
         {{"/artefacts/t1/ok.txt", {{"content", "ok"}}},
          {"/artefacts/t1/gone.txt", {{"status", 404}, {"content", "Not Found"}}}}}});
  ArtifactsManager manager(Deps());
  auto err = manager.DownloadArtifacts(support::Context::Background(), JobOf({"t1"}), model_);
  ASSERT_TRUE(err);
  // A 404 fails the download, with this extra naming the generated links.
  EXPECT_EQ(errs::AsErr(err)->Extras.at(0), "Unable to download artifacts from generated links");
  // No file under the failed link's name, nor a half-made one beside it.
  const auto files = FilesBelow(Artifacts());
  EXPECT_FALSE(files.contains("1/gone.txt"));
  for (const auto& f : files) EXPECT_EQ(f.find(".part-"), std::string::npos) << f;
}

// One file that cannot be saved (a refusal, a name with no place, a link
// whose file is gone) cancels no other, even one still under way, and the
// download names each with their count.
TEST_F(ArtifactsManagerTest, FilesThatCannotBeSavedStopNoOtherAndAreCounted) {
  // The 404 link and the bare "/artefacts" link, refused like those above, make 2 failures among
  // 14 links.
  std::vector<std::string> links = {Link("/artefacts/t1/gone.txt"), Link("/artefacts")};
  Json files = {{"/artefacts/t1/gone.txt", {{"status", 404}, {"content", "Not Found"}}}};
  for (int k = 0; k < 12; ++k) {
    const std::string path = "/artefacts/t1/slow" + std::to_string(k) + ".txt";
    links.push_back(Link(path));
    // Still arriving when the refusal comes.
    files[path] = {{"content", "s" + std::to_string(k)}, {"delay", 0.3}};
  }
  Load({{"tasks", {{"t1", {{"links", links}, {"number", 1}}}}}, {"files", files}});
  ArtifactsManager manager(Deps());
  auto err = manager.DownloadArtifacts(support::Context::Background(), JobOf({"t1"}), model_);
  ASSERT_TRUE(err);
  const auto& extras = errs::AsErr(err)->Extras;
  ASSERT_EQ(extras.size(), 2u);
  EXPECT_EQ(extras[0], "Unable to download artifacts from generated links");
  // rfind at position 0 checks that the text starts the extra: the refused link comes first, named
  // by its URL, then the 404 by its local name.
  EXPECT_EQ(extras[1].rfind("2 of 14 files not saved: " + fake_->URL() + "/artefacts (the link's path ", 0), 0u)
      << extras[1];
  EXPECT_NE(extras[1].find("; 1/gone.txt (GET " + fake_->URL() + "/artefacts/t1/gone.txt answered 404 Not Found)"),
            std::string::npos)
      << extras[1];
  // All 12 slow files are saved in full despite the failures that came earlier.
  EXPECT_EQ(FilesBelow(Artifacts()).size(), 12u);
  for (int k = 0; k < 12; ++k)
    EXPECT_EQ(ReadAll(Artifacts() / "1" / ("slow" + std::to_string(k) + ".txt")), "s" + std::to_string(k));
}

TEST(NotSaved, NamesTheFirstTenAndCountsTheRest) {
  std::vector<Unsaved> unsaved;
  for (int k = 0; k < 12; ++k) unsaved.push_back({"f" + std::to_string(k), support::New("why " + std::to_string(k))});
  // 12 failures among 20 files: the first ten are named in order and the last two only counted.
  support::error err = NotSaved(unsaved, 20);
  EXPECT_EQ(err.Error(),
            "12 of 20 files not saved: f0 (why 0); f1 (why 1); f2 (why 2); f3 (why 3); f4 (why 4); f5 (why 5); f6 (why "
            "6); f7 (why 7); f8 (why 8); f9 (why 9); and 2 more");
  // The error wraps the first failure's cause, so support::Is still finds it.
  EXPECT_TRUE(support::Is(err, unsaved.front().why));
}

TEST_F(ArtifactsManagerTest, LargeDownloadsShowTheirProgress) {
  const std::string big(50000, 'b');
  Load({{"tasks",
         {{"t1", {{"links", {Link("/artefacts/t1/big.bin"), Link("/artefacts/t1/small.bin")}}, {"number", 1}}}}},
        {"files", {{"/artefacts/t1/big.bin", {{"content", big}}}, {"/artefacts/t1/small.bin", {{"content", "s"}}}}}});
  auto deps = Deps();
  // Only files as large as progressFrom show progress: 50000 bytes prints as 50.00 kB (1000 bytes
  // to the kB), and the one-byte file prints nothing.
  deps.progressFrom = 10000;
  ArtifactsManager manager(deps);
  auto err = manager.DownloadArtifacts(support::Context::Background(), JobOf({"t1"}), model_);
  ASSERT_FALSE(err) << err.Error();
  const std::string console = Console();
  EXPECT_NE(console.find("1/big.bin: 50.00 kB of 50.00 kB\n"), std::string::npos) << console;
  EXPECT_EQ(console.find("small.bin"), std::string::npos) << console;
}

TEST_F(ArtifactsManagerTest, FlatteningMovesFilesUpWithCountersAndRemovesOnlyEmptyFolders) {
  const fs::path reports = Artifacts() / "Reports";
  fs::create_directories(reports / "a");
  fs::create_directories(reports / "b");
  fs::create_directories(Artifacts() / "Other" / "c");
  std::ofstream(reports / "a" / "x.txt") << "from a";
  std::ofstream(reports / "b" / "x.txt") << "from b";
  // Reports/x.txt at the top keeps its name; a's and b's copies become x_1 and x_2, in that order.
  std::ofstream(reports / "x.txt") << "root";
  std::ofstream(Artifacts() / "Other" / "c" / "y.txt") << "other";
  models::UploadArtefactsStruct reportsFolder;
  reportsFolder.Name = "Reports";
  // Only folders named in UploadArtefacts are flattened, so "Other" is left as it is.
  model_.UploadArtefacts = {reportsFolder};
  ArtifactsManager manager(Deps());
  auto err = manager.FlattenUploadArtefacts(Artifacts().string(), model_);
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(FilesBelow(reports), (std::set<std::string>{"x.txt", "x_1.txt", "x_2.txt"}));
  EXPECT_EQ(ReadAll(reports / "x.txt"), "root");
  EXPECT_EQ(ReadAll(reports / "x_1.txt"), "from a");
  EXPECT_EQ(ReadAll(reports / "x_2.txt"), "from b");
  // The emptied subfolders are removed.
  EXPECT_FALSE(fs::exists(reports / "a"));
  EXPECT_FALSE(fs::exists(reports / "b"));
  EXPECT_TRUE(fs::exists(Artifacts() / "Other" / "c" / "y.txt"));  // not an upload-artefact folder
  if (platform::OSName() != "windows") {                           // Windows files carry no permission bits
    // Moved files lose write permission for others.
    EXPECT_EQ(fs::status(reports / "x_1.txt").permissions() & fs::perms::others_write, fs::perms::none);
  }
}

// A fetch that waits to ask again holds no file: the file beside the
// destination is made only once the answer's body arrives.
TEST_F(ArtifactsManagerTest, AFetchWaitingToAskAgainHoldsNoFile) {
  std::atomic<int> asked{0};
  auto server = testing::TestServer::Start([&](const RecordedRequest&) {
    testing::ScriptedAnswer answer;
    // Two 503 answers, then a 200 with the body.
    answer.status = ++asked < 3 ? 503 : 200;
    answer.body = answer.status == 200 ? "the file" : "busy";
    return answer;
  });
  ASSERT_NE(server, nullptr);
  const fs::path folder = target_ / "logs";
  std::vector<std::vector<std::string>> seenWhileWaiting;
  httpclient::Client client = clients_.RetriableClient(std::chrono::seconds(30));
  // Replaces the client's wait between retries: instead of sleeping it lists the destination
  // folder, which may not exist yet, in which case the error_code form yields nothing.
  client.sleep = [&](std::chrono::milliseconds, const support::Context&) -> support::error {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    seenWhileWaiting.push_back(names);
    return nullptr;
  };
  FetchRequest req;
  req.client = &client;
  req.url = server->URL() + "/run.txt";
  req.ctx = support::Context::Background();
  req.destination = (folder / "run.txt").string();
  req.name = "logs/run.txt";
  req.progress.out = nullptr;
  // FetchToFile returns an empty error on success.
  ASSERT_FALSE(FetchToFile(req));
  EXPECT_EQ(ReadAll(folder / "run.txt"), "the file");
  // Two waits, each with the folder empty: no staged file, open or not.
  EXPECT_EQ(seenWhileWaiting, (std::vector<std::vector<std::string>>{{}, {}}));
}

TEST_F(ArtifactsManagerTest, ZipLinksAreKeptWholeAndCheckedAsZips) {
  // The archive holds an entry that climbs out with "..", so unpacking it would write outside the
  // folder.
  const std::string zip = ZipBytes({{"../evil", "climbing"}, {"ok.txt", "fine"}}, fs::path(tmp_->path()) / "z.zip");
  // job-1 mixes a non-zip link, an unparsable link and a zip whose name has an encoded space; jobs
  // 2 to 5 give a body that is not a zip, a 404, only non-zip links, and a refused ask.
  Load({{"jobs",
         {{"job-1", {{"zip", {Link("/zips/notes.txt"), "::not a url", Link("/zips/all%20artifacts.zip")}}}},
          {"job-2", {{"zip", {Link("/zips/broken.zip")}}}},
          {"job-3", {{"zip", {Link("/zips/missing.zip")}}}},
          {"job-4", {{"zip", {Link("/zips/notes.txt")}}}},
          {"job-5", {{"zip_status", 404}, {"zip", Json::array()}}}}},
        {"files",
         {{"/zips/all artifacts.zip", {{"content_b64", Base64(zip)}}},
          {"/zips/broken.zip", {{"content", "<html>not a zip</html>"}}},
          {"/zips/missing.zip", {{"status", 404}, {"content", "no"}}},
          {"/zips/notes.txt", {{"content", "notes"}}}}}});
  ArtifactsManager manager(Deps());
  auto err = manager.DownloadArtifactsZip(support::Context::Background(), "job-1");
  ASSERT_FALSE(err) << err.Error();
  // Only the zip is saved, under its decoded name and not unpacked; the other file is the scratch
  // copy.
  EXPECT_EQ(FilesBelow(tmp_->path()), (std::set<std::string>{"project/artifacts/all artifacts.zip", "z.zip"}));
  EXPECT_EQ(ReadAll(Artifacts() / "all artifacts.zip"), zip);
  EXPECT_TRUE(fake_->Requests("GET", "/zips/notes.txt").empty());
  // Zip links carry no credentials, even to the fake's own host.
  for (const auto& r : fake_->Requests("GET", "/zips/*")) EXPECT_FALSE(r.HasHeader("Authorization"));

  for (const char* job : {"job-2", "job-3"}) {
    err = manager.DownloadArtifactsZip(support::Context::Background(), job);
    ASSERT_TRUE(err) << job;
    EXPECT_EQ(errs::AsErr(err)->Message, "Unable to download artifacts zip from the download links");
    // Each failed job leaves the earlier zip as it was and adds nothing.
    EXPECT_EQ(FilesBelow(Artifacts()), (std::set<std::string>{"all artifacts.zip"})) << job;
  }

  // Only other links: asked again after each wait, then done without error.
  err = manager.DownloadArtifactsZip(support::Context::Background(), "job-4");
  EXPECT_FALSE(err);
  // 11 asks for links in all, each after the short wait, then the call ends without error.
  EXPECT_EQ(fake_->Requests("GET", "*/v1.0/artefacts/job-4/user/download").size(), 11u);
  // A refused ask ends at once.
  err = manager.DownloadArtifactsZip(support::Context::Background(), "job-5");
  EXPECT_FALSE(err);
  // The refused ask is not repeated.
  EXPECT_EQ(fake_->Requests("GET", "*/v1.0/artefacts/job-5/user/download").size(), 1u);
}

// The container copy through a stand-in upload tool on the search path (under
// wine, the program that relays its run to the script): it records its
// arguments and stages the files of <source>/<task> where asked.
class ContainerCopyTest : public ArtifactsManagerTest {
 protected:
  void SetUp() override {
    ArtifactsManagerTest::SetUp();
    bin_ = fs::path(tmp_->path()) / "bin";
    source_ = fs::path(tmp_->path()) / "containers";
    fs::create_directories(bin_);
    const std::string tool = testing::ToolProgram(
        "#!/bin/sh\n"
        "if [ \"$1\" = \"--version\" ]; then echo \"azcopy version 10.14.1\"; exit 0; fi\n"
        "for a in \"$@\"; do printf '%s\\037' \"$a\"; done >> \"$AZ_ARGS\"\n"
        "echo >> \"$AZ_ARGS\"\n"
        "task=${3%%\\?*}; task=${task##*/}\n"
        "[ -e \"$AZ_SRC/$task.fail\" ] && exit 3\n"
        "cp -R \"$AZ_SRC/$task/.\" \"$4\"\n");
    ASSERT_FALSE(tool.empty());
    const fs::path program = bin_ / testing::ProgramName("azcopy");
    std::ofstream(program, std::ios::binary) << tool;
    fs::permissions(program, fs::perms(0755));
    if (platform::OSName() == "windows") {
      path_.emplace("PATH", bin_.string() + ";" + platform::GetEnv("PATH").value_or(""));
    } else {
      path_.emplace("PATH", bin_.string() + ":/usr/bin:/bin");
    }
    args_.emplace("AZ_ARGS", (fs::path(tmp_->path()) / "args").string());
    src_.emplace("AZ_SRC", source_.string());
  }
  void Stage(const std::string& task, const std::string& rel, const std::string& content) {
    fs::create_directories((source_ / task / rel).parent_path());
    std::ofstream(source_ / task / rel) << content;
  }
  std::vector<std::vector<std::string>> Invocations() {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(fs::path(tmp_->path()) / "args");
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> args;
      size_t start = 0;
      // Every argument ends with the separator, so a line splits into exactly its arguments and
      // nothing trails.
      for (size_t at; (at = line.find('\x1f', start)) != std::string::npos; start = at + 1) {
        args.push_back(line.substr(start, at - start));
      }
      out.push_back(args);
    }
    return out;
  }
  std::string Container(const std::string& task) const {
    return "https://acct.blob.core.windows.net/artefacts/" + task + "?sv=1&sig=s3cr3t";
  }

  fs::path bin_;
  fs::path source_;
  std::optional<ScopedEnv> path_;
  std::optional<ScopedEnv> args_;
  std::optional<ScopedEnv> src_;
};

TEST_F(ContainerCopyTest, TheToolGetsAnArgumentListAndTheLayoutsFollowTheSwitches) {
  Stage("t1", "Reports/run-t1.log", "run 1");
  Stage("t1", "Reports/summary.html", "summary 1");
  Stage("t2", "Reports/summary.html", "summary 2");
  // The link carries shell syntax; the checks at the end show it reached the tool as one argument
  // and nothing ran it.
  const std::string shellLink = Container("t2") + "&x=$(touch${IFS}pwned)`touch pwned2`";
  struct Case {
    bool merge;
    bool taskIdentifier;
    std::set<std::string> want;
  };
  // Task numbers 2 and 7 replace the IDs in folder and file names; merged, the second task's
  // clashing summary gets "-t2", and the identifier switch adds "-t1" to the first task's files.
  const Case cases[] = {
      {false, false, {"Reports/2/run-2.log", "Reports/2/summary.html", "Reports/7/summary.html"}},
      {true, false, {"Reports/run-2.log", "Reports/summary.html", "Reports/summary-t2.html"}},
      {true, true, {"Reports/run-2-t1.log", "Reports/summary-t1.html", "Reports/summary-t2.html"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(Artifacts());
    // The argument record is cleared in each case, so Invocations below sees only the last case's
    // two runs.
    fs::remove(fs::path(tmp_->path()) / "args");
    ASSERT_TRUE(fake_->Reset());
    Load({{"tasks",
           {{"t1", {{"path", Container("t1")}, {"number", 2}}}, {"t2", {{"path", shellLink}, {"number", 7}}}}}});
    model_.MergeArtifacts = c.merge;
    model_.TaskIdentifierInNonConflictingArtefacts = c.taskIdentifier;
    ArtifactsManager manager(Deps());
    auto job = JobOf({"t1", "t2"});
    auto err = manager.DownloadArtifactsStaticVersion(support::Context::Background(), job, model_);
    ASSERT_FALSE(err) << err.Error();
    EXPECT_EQ(FilesBelow(Artifacts()), c.want);
  }
  // The tool stages each task into this folder, under the task's ID, before the layout is made.
  const std::string staging = (target_ / ".quorvex" / "artefacts" / "tmp").string();
  auto runs = Invocations();
  ASSERT_EQ(runs.size(), 2u);
  if (platform::OSName() == "windows") {
    // Under wine the relay hands the script the Linux path that wine maps the
    // staging folder to: the same folder named from the Linux root, so there
    // it is compared from the test's own folder down.
    const std::string below = "/" + fs::path(tmp_->path()).filename().string() + "/project/.quorvex/artefacts/tmp/";
    for (auto& run : runs) {
      // Only a four-argument run whose last argument is an absolute path under the test's folder
      // is rewritten to the staging path.
      const size_t at = run.size() == 4 ? run[3].rfind(below) : std::string::npos;
      if (at != std::string::npos && run[3].starts_with('/')) run[3] = staging + "/" + run[3].substr(at + below.size());
    }
  }
  // The exact list: sync, --recursive, the link as given, the task's staging folder.
  EXPECT_EQ(runs[0], (std::vector<std::string>{"sync", "--recursive", Container("t1"), staging + "/t1"}));
  EXPECT_EQ(runs[1], (std::vector<std::string>{"sync", "--recursive", shellLink, staging + "/t2"}));
  EXPECT_FALSE(fs::exists(target_ / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned2"));
}

// Staged files that come to one name (the task's ID becomes its number)
// are both laid out: the later one in the staged order gets the next free
// name, and neither replaces the other.
TEST_F(ContainerCopyTest, StagedFilesThatComeToOneNameAreBothKept) {
  // Once the task's ID is replaced by its number, "t1.txt" becomes "2.txt", so both staged files
  // ask for one name.
  Stage("t1", "Reports/2.txt", "two");
  Stage("t1", "Reports/t1.txt", "t1");
  struct Case {
    bool merge;
    bool taskIdentifier;
    std::map<std::string, std::string> want;
  };
  const Case cases[] = {
      {false, false, {{"Reports/2/2.txt", "two"}, {"Reports/2/2_1.txt", "t1"}}},
      {true, false, {{"Reports/2.txt", "two"}, {"Reports/2-t1.txt", "t1"}}},
      {true, true, {{"Reports/2-t1.txt", "two"}, {"Reports/2-t1_1.txt", "t1"}}},
  };
  for (const auto& c : cases) {
    fs::remove_all(Artifacts());
    ASSERT_TRUE(fake_->Reset());
    Load({{"tasks", {{"t1", {{"path", Container("t1")}, {"number", 2}}}}}});
    model_.MergeArtifacts = c.merge;
    model_.TaskIdentifierInNonConflictingArtefacts = c.taskIdentifier;
    ArtifactsManager manager(Deps());
    auto job = JobOf({"t1"});
    auto err = manager.DownloadArtifactsStaticVersion(support::Context::Background(), job, model_);
    ASSERT_FALSE(err) << err.Error();
    std::map<std::string, std::string> got;
    for (const auto& name : FilesBelow(Artifacts())) got[name] = ReadAll(Artifacts() / name);
    EXPECT_EQ(got, c.want);
  }
}

// A staged file that cannot be placed keeps none of the others away.
TEST_F(ContainerCopyTest, AFileThatCannotBePlacedKeepsNoOtherAway) {
  Stage("t1", "Reports/a.txt", "a");
  Stage("t1", "Reports/b.txt", "b");
  Stage("t1", "Reports/c.txt", "c");
  // A folder stands where b.txt would go.
  fs::create_directories(Artifacts() / "Reports" / "2" / "b.txt" / "kept");
  Load({{"tasks", {{"t1", {{"path", Container("t1")}, {"number", 2}}}}}});
  ArtifactsManager manager(Deps());
  auto job = JobOf({"t1"});
  auto err = manager.DownloadArtifactsStaticVersion(support::Context::Background(), job, model_);
  ASSERT_TRUE(err);
  // The file is named in the log file, then the task's failure says how
  // many were not saved.
  const auto logged = logger_.Messages(lumber::Level::Error);
  // Two errors: the file itself, then the task's count of 1 of 3.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find("Not saved: Reports/b.txt ("), std::string::npos) << logged[0];
  EXPECT_NE(logged[1].find("error syncing artefacts of task t1 error: 1 of 3 files not saved: Reports/b.txt ("),
            std::string::npos)
      << logged[1];
  // a.txt and c.txt are still placed.
  EXPECT_EQ(FilesBelow(Artifacts()), (std::set<std::string>{"Reports/2/a.txt", "Reports/2/c.txt"}));
}

TEST_F(ContainerCopyTest, AFailingTaskIsNamedWhileLaterTasksStillArrive) {
  std::ofstream(source_ / "t1.fail").flush();
  fs::create_directories(source_);
  std::ofstream(source_ / "t1.fail") << "";
  Stage("t2", "Reports/b.txt", "b");
  Load({{"tasks",
         {{"t1", {{"path", Container("t1")}, {"number", 1}}}, {"t2", {{"path", Container("t2")}, {"number", 2}}}}}});
  ArtifactsManager manager(Deps());
  auto job = JobOf({"t1", "t2"});
  auto err = manager.DownloadArtifactsStaticVersion(support::Context::Background(), job, model_);
  ASSERT_TRUE(err);
  // Only t1 is named as failed, and t2's file still arrives.
  EXPECT_EQ(errs::AsErr(err)->Extras, std::vector<std::string>{"Artifacts of these tasks could not be copied: t1"});
  EXPECT_EQ(FilesBelow(Artifacts()), (std::set<std::string>{"Reports/2/b.txt"}));
  const auto errors = logger_.Messages(lumber::Level::Error);
  bool named = false;
  for (const auto& e : errors) named = named || e.find("task t1") != std::string::npos;
  EXPECT_TRUE(named);
  // The link's signature never reaches the log.
  EXPECT_EQ(Logged().find("s3cr3t"), std::string::npos);
}

TEST_F(ContainerCopyTest, OtherStoragesEndTheCopyWithAWarning) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://bucket.s3.us-east-1.amazonaws.com/t1?X-Amz-Signature=1",
       "Downloading of artifacts via cli is not supported for AWS as of now!"},
      {"https://storage.googleapis.com/bucket/t1?X-Goog-Signature=1",
       "Downloading of artifacts via cli is not supported for GCP as of now!"},
  };
  for (const auto& [link, warning] : cases) {
    ASSERT_TRUE(fake_->Reset());
    logger_.Clear();
    // t2 is staged and valid, yet nothing is copied: the first task's storage ends the whole copy
    // with a warning and no error.
    Stage("t2", "Reports/b.txt", "b");
    Load({{"tasks", {{"t1", {{"path", link}, {"number", 1}}}, {"t2", {{"path", Container("t2")}, {"number", 2}}}}}});
    ArtifactsManager manager(Deps());
    auto job = JobOf({"t1", "t2"});
    EXPECT_FALSE(manager.DownloadArtifactsStaticVersion(support::Context::Background(), job, model_));
    EXPECT_EQ(logger_.Messages(lumber::Level::Warn), std::vector<std::string>{warning});
    EXPECT_TRUE(FilesBelow(Artifacts()).empty());
  }
}

TEST_F(ArtifactsManagerTest, TheBlobClientStagesThirtyAtOnceAndNamesTheBlobsItCouldNotStage) {
  // Selects the blob client; TearDown turns it off again.
  global::AzureSDKEnabled = true;
  Json blobs = Json::object();
  for (int i = 0; i < 100; ++i) blobs["t1/Reports/f" + std::to_string(i) + ".txt"] = "blob " + std::to_string(i);
  blobs["t1/Reports/run-t1.log"] = "run";
  // A blob name that climbs out of the task's folder: it is counted as not saved and never
  // written.
  blobs["t1/../escape.txt"] = "climbing";
  Load({{"tasks", {{"t1", {{"path", Link("/artefacts/t1?sv=1&sig=s3cr3t")}, {"number", 2}}}}},
        {"blobs", blobs},
        {"blob_options", {{"page_size", 40}, {"fail", {"t1/Reports/f7.txt"}}, {"delay", 0.05}}}});
  model_.MergeArtifacts = true;
  ArtifactsManager manager(Deps());
  auto job = JobOf({"t1"});
  auto err = manager.DownloadArtifactsStaticVersion(support::Context::Background(), job, model_);
  // The blobs not staged are named with the files not saved: the copy is no
  // success with a file missing.
  ASSERT_TRUE(err);
  EXPECT_EQ(errs::AsErr(err)->Extras, std::vector<std::string>{"Artifacts of these tasks could not be copied: t1"});
  bool named = false;
  for (const auto& line : logger_.Messages(lumber::Level::Error)) {
    named =
        named || (line.find("error syncing artefacts of task t1 error: 2 of 102 files not saved: t1/../escape.txt (") !=
                      std::string::npos &&
                  line.find("; t1/Reports/f7.txt (") != std::string::npos);
  }
  EXPECT_TRUE(named) << Logged();
  const auto files = FilesBelow(Artifacts());
  EXPECT_EQ(files.size(), 100u);  // 99 blobs and the log; the failing one and the climbing one are missing
  // The task's ID in a blob's name is replaced by its number here too.
  EXPECT_TRUE(files.contains("Reports/run-2.log"));
  EXPECT_FALSE(files.contains("Reports/f7.txt"));
  EXPECT_EQ(ReadAll(Artifacts() / "Reports/f42.txt"), "blob 42");
  EXPECT_FALSE(fs::exists(target_ / ".quorvex" / "artefacts" / "escape.txt"));
  // At most 30 reads at once, and at least 2 side by side.
  const int most = fake_->Overlap("/artefacts/t1/*");
  EXPECT_LE(most, 30);
  EXPECT_GE(most, 2);
  for (const auto& r : fake_->Requests("GET", "/artefacts*")) {
    EXPECT_FALSE(r.HasHeader("Authorization"));
    // The link's query, signature included, goes with every request in place of an Authorization
    // header.
    EXPECT_NE(r.rawQuery.find("sig=s3cr3t"), std::string::npos) << r.path;
  }
}

TEST_F(ArtifactsManagerTest, AListingFailureReadsNoBlob) {
  global::AzureSDKEnabled = true;
  Json blobs = Json::object();
  for (int i = 0; i < 20; ++i) blobs["t1/f" + std::to_string(i)] = "x";
  Load({{"tasks", {{"t1", {{"path", Link("/artefacts/t1?sig=s")}, {"number", 2}}}}},
        {"blobs", blobs},
        {"blob_options", {{"page_size", 10}, {"fail_page", 2}, {"delay", 300.0}}}});
  ArtifactsManager manager(Deps());
  auto job = JobOf({"t1"});
  const auto start = std::chrono::steady_clock::now();
  auto err = manager.DownloadArtifactsStaticVersion(support::Context::Background(), job, model_);
  // The reads would take 300 s each; none begins before the whole listing
  // has come, so the call is far shorter even on a machine too busy to be
  // quick.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(100)) << "not the reads' 300 s";
  ASSERT_TRUE(err);
  EXPECT_EQ(errs::AsErr(err)->Extras, std::vector<std::string>{"Artifacts of these tasks could not be copied: t1"});
  // No blob is read and nothing is written.
  EXPECT_TRUE(fake_->Requests("GET", "/artefacts/t1/*").empty());
  EXPECT_TRUE(FilesBelow(target_).empty());
}

TEST_F(ArtifactsManagerTest, RealDeviceJobsFetchEachTestsLogsWithBasicAuth) {
  model_.Framework.Name = "android/espresso";
  struct Case {
    models::FrameworkArgs args;
    std::set<std::string> want;
    std::string notSaved;  // the count and the first files the failure names
  };
  models::FrameworkArgs none;
  models::FrameworkArgs network;
  network.NetworkLog = true;
  models::FrameworkArgs onlyNetwork;
  onlyNetwork.Network = true;
  models::FrameworkArgs device;
  device.DeviceLog = true;
  // The test "../escape" has no place: its logs are counted, never fetched.
  const Case cases[] = {
      {none,
       {"a/instrumentation.log", "b/instrumentation.log"},
       "1 of 3 files not saved: ../escape/instrumentation.log ("},
      {network,
       {"a/instrumentation.log", "a/network.log", "b/instrumentation.log", "b/network.log"},
       "2 of 6 files not saved: ../escape/instrumentation.log ("},
      {onlyNetwork,
       {"a/instrumentation.log", "a/network.log", "b/instrumentation.log", "b/network.log"},
       "2 of 6 files not saved: ../escape/instrumentation.log ("},
      // b's device log is missing.
      {device,
       {"a/instrumentation.log", "a/device.log", "b/instrumentation.log"},
       "3 of 6 files not saved: ../escape/instrumentation.log ("},
  };
  // Each test has an instrumentation log, and a network switch adds one more log per test, giving
  // 3 or 6 files; ../escape's are always unsaved, and with device logs b's missing one too.
  for (const auto& c : cases) {
    fs::remove_all(Artifacts());
    ASSERT_TRUE(fake_->Reset());
    Load({{"jobs", {{"job-1", {{"tests", {"a", "../escape", "b"}}}}}},
          {"logs",
           {{{"test", "a"}, {"kind", "instrumentation"}, {"content", "inst a"}},
            {{"test", "a"}, {"kind", "devicelog"}, {"content", "dev a"}},
            {{"test", "a"}, {"kind", "network"}, {"content", "net a"}},
            {{"test", "b"}, {"kind", "instrumentation"}, {"content", "inst b"}},
            {{"test", "b"}, {"kind", "network"}, {"content", "net b"}}}}});
    model_.Framework.Args = c.args;
    ArtifactsManager manager(Deps());
    // The tests come from the job loaded under "job-1", so the job needs no tasks.
    auto job = JobOf({});
    auto err = manager.DownloadArtifactsStaticVersion(support::Context::Background(), job, model_);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Error().find(c.notSaved), std::string::npos) << err.Error();
    // b's device log is named as unsaved only when the device-log switch is set.
    EXPECT_EQ(err.Error().find("b/device.log (") != std::string::npos, c.args.DeviceLog.has_value()) << err.Error();
    EXPECT_EQ(FilesBelow(Artifacts()), c.want);
    EXPECT_FALSE(fs::exists(target_ / "escape"));
    auto logs = fake_->Requests("GET", "*/mobile-automation/api/v1/sessions/*");
    ASSERT_FALSE(logs.empty());
    // Every session-log request carries the basic credentials.
    for (const auto& r : logs) EXPECT_EQ(r.Header("Authorization"), kBasicUK) << r.path;
  }
  // Left by the last case, the one with device logs.
  EXPECT_EQ(ReadAll(Artifacts() / "a" / "device.log"), "dev a");
  // The console shows the link that lists the job's tests.
  EXPECT_NE(Console().find(fake_->URL() + "/sentinel/v1.0/tests/job-1\n"), std::string::npos);
  // The credential pair appears in neither the log nor the console.
  EXPECT_EQ(Logged().find("u:k"), std::string::npos);
  EXPECT_EQ(Console().find("u:k"), std::string::npos);

  // An empty test list fails the download.
  Load({{"jobs", {{"job-1", {{"tests", Json::array()}}}}}});
  ArtifactsManager manager(Deps());
  auto job = JobOf({});
  auto err = manager.DownloadArtifactsStaticVersion(support::Context::Background(), job, model_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "no tests found for artefacts");
}

TEST(ArtifactLinks, ServiceHostsAndTemplates) {
  testing::RestoreBuiltInEndpoints();
  // The user and password before '@' are dropped; the rest, placeholders included, is kept.
  EXPECT_EQ(WithoutUserInfo("https://%s:%s@mobile.example/x/%s/log"), "https://mobile.example/x/%s/log");
  EXPECT_EQ(WithoutUserInfo("https://mobile.example/x"), "https://mobile.example/x");
  // The ID is percent-encoded before it fills the placeholder, so its '/' and '?' cannot change
  // the path or start a query.
  EXPECT_EQ(FillTemplateID("https://h/jobs/%s/report/?encoder=false", "a/b?c"),
            "https://h/jobs/a%2Fb%3Fc/report/?encoder=false");
  const std::string sentinel = *global::Endpoint(global::SENTINEL_HOST, "prod");
  auto url = httpclient::ParseURL(sentinel);
  ASSERT_TRUE(url.ok());
  // A service host must match the endpoint's scheme, host and port: another scheme, another port
  // or another host is not one.
  EXPECT_TRUE(IsServiceHost(url->scheme + "://" + url->HostPort() + "/artefacts/x", "prod"));
  EXPECT_FALSE(IsServiceHost("http://" + url->HostPort() + "/artefacts/x", "prod"));  // another scheme
  EXPECT_FALSE(IsServiceHost(url->scheme + "://" + url->Hostname() + ":8443/x", "prod"));
  EXPECT_FALSE(IsServiceHost("https://evil.example/x", "prod"));
}

}  // namespace
}  // namespace quorvex::artifactsmanager
