/*
 * Drives ReportManager::DownloadReport against the fake service. The fake is loaded per job with a
 * job number and, for each report type, a list of download answers that the polls take in turn,
 * along with the files the returned links serve. Each test sets the report types with Types,
 * builds a manager from Deps and calls DownloadReport with job_ and model_. It then checks three
 * things: what landed in the reports folder of the temporary target directory, which queries the
 * fake recorded and in what order, and the coded error's message and its single Extras entry. The
 * 20ms tick keeps the polls quick, and the limit bounds how long answers of 202 are waited out.
 */
#include "packaging/reportmanager/reportmanager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "common/fake_service.h"
#include "common/fake_service_suite.h"
#include "common/service_test.h"
#include "common/wait_until.h"
#include "common/quick_clients.h"
#include "common/written_text.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "platform/temp_folder.h"

namespace quorvex::reportmanager {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using testing::FilesBelow;
using testing::ReadAll;

// Each test gets a fresh temporary target directory and the job ID "job-1". Tests that reuse one
// manager change job_.ID or model_ between calls, because every DownloadReport call reads both.
class ReportManagerTest : public testing::ServiceTest<> {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // ASSERT_NO_FATAL_FAILURE stops SetUp when the folder cannot be made, before tmp_ is read on
    // the next line.
    ASSERT_NO_FATAL_FAILURE(MakeFolder("qvx-reports-"));
    cfg_.TargetDirectory = tmp_->path();
    job_.ID = "job-1";
  }

  // Reports that must come get a limit far beyond what the polls take; a
  // test of the limit shortens it and keeps answering "not ready".
  ReportManager::Deps Deps(std::chrono::milliseconds limit = 5min) {
    // The manager is built from the fixture's config, logger and clients. A tick of 20ms makes a
    // run of four polls take well under a second.
    return ReportManager::Deps{.cfg = cfg_, .logger = logger_, .clients = clients_, .tick = 20ms, .limit = limit};
  }
  // An ASSERT inside a void helper returns only from the helper, so a rejected spec fails the test
  // but the caller's next line still runs.
  void Load(const Json& spec) { ASSERT_TRUE(fake_->AddArtifacts(spec.dump())); }
  // Saved files sit in this folder, under a subfolder named for the job number the fake answers
  // (123 becomes reports/123/...).
  fs::path Reports() const { return fs::path(tmp_->path()) / "reports"; }
  // Replaces the list, so Types({}) leaves the job with no partial reports at all.
  void Types(std::vector<std::string> names) {
    model_.PartialReports.clear();
    for (auto& name : names) {
      models::PartialReportsOpts opts;
      opts.FrameWork = name;
      model_.PartialReports.push_back(opts);
    }
  }

  testing::QuickClients clients_;
  models::ZentrailYamlConfig model_;
  jobmanager::Job job_;
};

// Read as ticks, the expected queries are [testng], then [testng, junit & more], then the same
// pair twice more. A 202 ends its tick, testng stays in the list after it is ready, and junit &
// more is ready on its third answer.
TEST_F(ReportManagerTest, PollsUntilEveryTypeIsReadyAndKeepsWhatItHas) {
  const std::string one = fake_->URL() + "/reports/123/testng/index.html";
  // The link is percent-encoded, and the file is saved as "a b.html", so the saved name is the
  // decoded path below the job number.
  const std::string two = fake_->URL() + "/reports/123/html/a%20b.html";
  Load({{"jobs",
         {{"job-1",
           {{"job_number", 123},
            {"reports",
             {{"testng", {{{"status", 202}}, {{"status", 200}, {"link", one}}}},
              {"junit & more", {{{"status", 202}}, {{"status", 202}}, {{"status", 200}, {"link", two}}}}}}}}}},
        {"files",
         {{"/reports/123/testng/index.html", {{"content", "testng report"}}},
          {"/reports/123/html/a b.html", {{"content", "junit report"}}}}}});
  Types({"testng", "junit & more"});
  ReportManager manager(Deps());
  auto err = manager.DownloadReport(support::Context::Background(), job_, model_);
  ASSERT_FALSE(err) << err.Error();
  // FilesBelow gives paths relative to the reports folder; both files sit under "123", the loaded
  // job_number.
  EXPECT_EQ(FilesBelow(Reports()), (std::set<std::string>{"123/testng/index.html", "123/html/a b.html"}));
  EXPECT_EQ(ReadAll(Reports() / "123" / "html" / "a b.html"), "junit report");

  // Asked in order on every tick, the type kept as one value of the query.
  std::vector<std::string> asked;
  // The leading "*" matches the download endpoint under any path prefix the service uses.
  for (const auto& r : fake_->Requests("GET", "*/v1.0/report/job-1/download")) {
    EXPECT_EQ(r.Header("Authorization"), "Basic dTpr");
    // rawQuery is kept as the fake recorded it, so the list below compares each whole query
    // string.
    asked.push_back(r.rawQuery);
  }
  // (The fake decodes the query: "&" inside the value would have split it.)
  EXPECT_EQ(asked, (std::vector<std::string>{"type=testng", "type=testng", "type=junit & more", "type=testng",
                                             "type=junit & more", "type=testng", "type=junit & more"}));
  // The first type's file, present by then, was fetched once; report links
  // carry no credentials.
  auto fetched = fake_->Requests("GET", "/reports/*");
  // One fetch per file, although testng is asked for four times: a type already saved is never
  // fetched again.
  ASSERT_EQ(fetched.size(), 2u);
  for (const auto& r : fetched) EXPECT_FALSE(r.HasHeader("Authorization"));
  // The job number is asked for once per DownloadReport, not once per tick.
  EXPECT_EQ(fake_->Requests("GET", "*/v1.0/job/job-1/job-number").size(), 1u);
}

// The fake serves only a "default" type here, so the saved file shows that a single configured
// type is asked for as "default".
TEST_F(ReportManagerTest, OneTypeAsksForDefaultAndNoneFetchesNothing) {
  Load({{"jobs",
         {{"job-1",
           {{"job_number", 9},
            {"reports", {{"default", {{{"status", 200}, {"link", fake_->URL() + "/reports/9/r.html"}}}}}}}}}},
        {"files", {{"/reports/9/r.html", {{"content", "r"}}}}}});
  Types({"testng"});
  ReportManager manager(Deps());
  ASSERT_FALSE(manager.DownloadReport(support::Context::Background(), job_, model_));
  EXPECT_EQ(FilesBelow(Reports()), (std::set<std::string>{"9/r.html"}));

  Types({});
  // Reset clears both the loaded jobs and the recorded requests, so the emptiness check below sees
  // only the second call.
  ASSERT_TRUE(fake_->Reset());
  Load({{"jobs", {{"job-1", {{"job_number", 9}}}}}});
  ASSERT_FALSE(manager.DownloadReport(support::Context::Background(), job_, model_));
  // With no types, DownloadReport succeeds and no download request is made.
  EXPECT_TRUE(fake_->Requests("GET", "*/download").empty());
}

TEST_F(ReportManagerTest, FailuresTimeOutsAndInterrupts) {
  Types({"testng", "junit"});
  Load({{"jobs",
         {{"job-1", {{"job_number", 1}, {"reports", {{"testng", {{{"status", 202}}}}}}}},
          {"job-2",
           {{"job_number", 2},
            {"reports",
             {{"testng", {{{"status", 200}, {"link", fake_->URL() + "/reports/2/gone.html"}}}},
              {"junit", {{{"status", 200}, {"link", fake_->URL() + "/short"}}}}}}}},
          {"job-3", {{"job_number", 3}, {"reports", {{"testng", {{{"status", 409}}}}}}}},
          {"job-4",
           {{"job_number", 4},
            {"reports",
             {{"testng", {{{"status", 200}, {"link", fake_->URL() + "/reports/4/testng.html"}}}},
              {"junit", {{{"status", 202}}}}}}}},
          {"job-5",
           {{"job_number", 5},
            {"reports", {{"testng", {{{"status", 200}, {"link", fake_->URL() + "/reports/5/stalled.html"}}}}}}}}}},
        {"files",
         {{"/reports/2/gone.html", {{"status", 404}, {"content", "Not Found"}}},
          {"/reports/4/testng.html", {{"content", "testng"}}},
          {"/reports/5/stalled.html", {{"content", "never whole"}, {"delay", 600}}}}}});

  // Still 202 when the limit passes.
  ReportManager shortLimit(Deps(100ms));
  // job-1's testng answer is always 202, so the 100ms limit is what ends the run.
  auto err = shortLimit.DownloadReport(support::Context::Background(), job_, model_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "timeout waiting for report");

  // An interrupted download says which reports it did not save, whether it
  // waited for them to be ready or fetched one, and soon; what was saved
  // before stays, and nothing half fetched does.
  struct Interrupted {
    const char* job;
    const char* awaited;  // the request that is under way when the run is cancelled
    std::string notSaved;
    std::set<std::string> kept;
  };
  // Three cancellations: job-1 while it is still polling, job-4 on its junit poll after
  // testng.html was saved, and job-5 during the fetch that the fake holds for 600.
  const Interrupted interrupted[] = {
      {"job-1",
       "*/v1.0/report/job-1/download",
       "2 of 2 files not saved: the testng report (the run was interrupted); the junit report (the run was "
       "interrupted)",
       {}},
      {"job-4",
       "*/v1.0/report/job-4/download?type=junit",
       "1 of 2 files not saved: the junit report (the run was interrupted)",
       {"testng.html"}},
      {"job-5",
       "/reports/5/stalled.html",
       "2 of 2 files not saved: the testng report (the run was interrupted); the junit report (the run was "
       "interrupted)",
       {}},
  };
  // One manager serves every case, so each run must leave nothing behind that affects the next.
  ReportManager manager(Deps());
  for (const auto& c : interrupted) {
    SCOPED_TRACE(c.job);
    job_.ID = c.job;
    auto [ctx, cancel] = support::WithCancel(support::Context::Background());
    const std::string path = c.awaited;
    // The part before '?' is the fake's path pattern, and the part after it, when present, must
    // equal the raw query exactly.
    const auto query = path.find('?');
    const auto asked = [&] {
      size_t n = 0;
      for (const auto& r : fake_->Requests("GET", path.substr(0, query))) {
        // The bool adds as 0 or 1, so with no query every request on the path counts.
        n += query == std::string::npos || r.rawQuery == path.substr(query + 1);
      }
      return n;
    };
    // Earlier runs, such as the timeout run for job-1, already recorded requests on the same path,
    // so only requests after this count trigger the stopper.
    const size_t before = asked();
    std::chrono::steady_clock::time_point cancelled;
    std::thread stopper([&] {
      // The stopper waits until the awaited request appears, takes the time and then cancels, so
      // the measured interval starts at the cancel.
      EXPECT_TRUE(testing::WaitUntil([&] { return asked() > before; }));
      cancelled = std::chrono::steady_clock::now();
      cancel();
    });
    err = manager.DownloadReport(ctx, job_, model_);
    const auto returned = std::chrono::steady_clock::now();
    stopper.join();
    ASSERT_TRUE(err);
    const errs::Err* coded = errs::AsErr(err);
    ASSERT_NE(coded, nullptr);
    // All the reports not saved are summed up in one Extras entry.
    ASSERT_EQ(coded->Extras.size(), 1u);
    EXPECT_EQ(coded->Extras[0], c.notSaved);
    // One tick and one answer of the fake, many times over.
    EXPECT_LT(returned - cancelled, 5s);
    // substr(4) drops "job-", so "job-4" gives "4", the job number the fake answers for that job.
    const std::string number = std::string(c.job).substr(4);
    // job-4 keeps testng.html, saved before the cancel; job-5's partly fetched stalled.html is not
    // left behind.
    EXPECT_EQ(FilesBelow(Reports() / number), c.kept);
  }

  // A link answered 404 keeps no file; a link with no name below the job
  // number's folder has no place; both are counted.
  job_.ID = "job-2";
  // In job-2, the testng link answers 404, and the junit link "/short" has no name below a job
  // number folder.
  err = manager.DownloadReport(support::Context::Background(), job_, model_);
  ASSERT_TRUE(err);
  const errs::Err* coded = errs::AsErr(err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Message, "Unable to download reports from sentinal Reports not downloaded in the target directory");
  ASSERT_EQ(coded->Extras.size(), 1u);
  // The reason for each report is left open here; the check covers only the count, the order and
  // the report names.
  EXPECT_TRUE(coded->Extras[0].starts_with("2 of 2 files not saved: the testng report (")) << coded->Extras[0];
  EXPECT_NE(coded->Extras[0].find("; the junit report ("), std::string::npos) << coded->Extras[0];
  EXPECT_TRUE(FilesBelow(Reports() / "2").empty());

  // Any other status refuses that type with the plain error.
  job_.ID = "job-3";
  // In job-3, testng is answered 409; each type ends with the plain "report download failed".
  err = manager.DownloadReport(support::Context::Background(), job_, model_);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Error().find("2 of 2 files not saved: the testng report (report download failed); the junit report "
                             "(report download failed)"),
            std::string::npos)
      << err.Error();
}

TEST_F(ReportManagerTest, ATypeThatCannotBeSavedIsRefusedAloneAndNotAskedAgain) {
  const std::string url = fake_->URL();
  Load({{"jobs",
         {{"job-1",
           {{"job_number", 5},
            {"reports",
             {{"first", {{{"status", 200}, {"link", url + "/reports/5/html/index.html"}}}},
              {"climbs", {{{"status", 200}, {"link", url + "/reports/5/..%2f..%2f..%2foutside.html"}}}},
              {"nested", {{{"status", 200}, {"link", url + "/reports/5/html/index.html/inner.html"}}}},
              {"late", {{{"status", 202}}, {{"status", 200}, {"link", url + "/reports/5/late.html"}}}},
              {"gone", {{{"status", 200}, {"link", url + "/reports/5/gone.html"}}}},
              {"refused", {{{"status", 409}}}}}}}}}},
        {"files",
         {{"/reports/5/html/index.html", {{"content", "first"}}},
          {"/reports/5/late.html", {{"content", "late"}}},
          {"/reports/5/gone.html", {{"status", 404}, {"content", "Not Found"}}},
          {"/outside.html", {{"content", "escaped"}}}}}});
  // Tick 1 asks first, climbs, nested and late, and stops at late's 202. Tick 2 asks first, late,
  // gone and refused. climbs and nested are not asked again.
  Types({"first", "climbs", "nested", "late", "gone", "refused"});
  ReportManager manager(Deps());
  auto err = manager.DownloadReport(support::Context::Background(), job_, model_);
  ASSERT_TRUE(err);
  const errs::Err* coded = errs::AsErr(err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code, "ERR::DWN::RPT");
  ASSERT_EQ(coded->Extras.size(), 1u);
  const std::string& said = coded->Extras[0];
  // In the order they failed: two on the first tick, two on the second.
  EXPECT_TRUE(said.starts_with("4 of 6 files not saved: the climbs report (")) << said;
  // Positions in the message fix the order of failure: nested (tick 1) before gone, and gone
  // before refused (both tick 2).
  const size_t nested = said.find("; the nested report (its folder html/index.html is another file of this download)");
  const size_t gone = said.find("; the gone report (");
  const size_t refused = said.find("; the refused report (report download failed)");
  EXPECT_TRUE(nested != std::string::npos && gone != std::string::npos && refused != std::string::npos) << said;
  EXPECT_TRUE(nested < gone && gone < refused) << said;

  // The others are saved; nothing lands outside the job number's folder.
  EXPECT_EQ(FilesBelow(Reports()), (std::set<std::string>{"5/html/index.html", "5/late.html"}));
  // The fake serves /outside.html at its root, yet nothing of that name appears in the target
  // directory.
  EXPECT_FALSE(fs::exists(fs::path(tmp_->path()) / "outside.html"));
  // The refused types are not asked for on the second tick.
  std::vector<std::string> asked;
  for (const auto& r : fake_->Requests("GET", "*/v1.0/report/job-1/download")) asked.push_back(r.rawQuery);
  EXPECT_EQ(asked, (std::vector<std::string>{"type=first", "type=climbs", "type=nested", "type=late", "type=first",
                                             "type=late", "type=gone", "type=refused"}));
}

// Only a 2xx answer gives the job number: a refusal whose body reads as a
// number names no reports folder, and no report is asked for.
TEST_F(ReportManagerTest, AJobNumberAnsweredWithAnotherStatusIsNeverReadAsOne) {
  Types({"testng"});
  Load({{"jobs", {{"job-1", {{"job_number", 7}, {"reports", {{"testng", {{{"status", 200}}}}}}}}}}});
  // This rule overrides the job-number endpoint with a 404 whose body, 7, would still parse as a
  // number.
  ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "*/job-number", "response": {"status": 404, "body": 7}})"));
  ReportManager manager(Deps());
  auto err = manager.DownloadReport(support::Context::Background(), job_, model_);
  ASSERT_TRUE(err);
  // The code marks a failure of the polling step, raised before any download query.
  EXPECT_TRUE(errs::HasCode(err, "ERR::RPT::POL")) << err.Error();
  EXPECT_NE(err.Error().find("the job number was answered 404 Not Found"), std::string::npos) << err.Error();
  EXPECT_FALSE(fs::exists(Reports() / "7"));
  EXPECT_TRUE(fake_->Requests("GET", "*/download").empty());
}

TEST_F(ReportManagerTest, ARealDeviceJobSavesItsJUnitReportWithBasicAuth) {
  // A framework of "ios/xcui" takes another route. It uses model_'s JobID, User and Key instead of
  // job_, makes no job-number request and saves report.xml under a folder named by the job ID.
  model_.Framework.Name = "ios/xcui";
  model_.JobID = "device-job";
  model_.User = "du";
  model_.Key = "dk";
  Load({{"jobs", {{"device-job", {{"junit", "<testsuites/>"}}}}}});
  ReportManager manager(Deps());
  auto err = manager.DownloadReport(support::Context::Background(), job_, model_);
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(ReadAll(Reports() / "device-job" / "report.xml"), "<testsuites/>");
  EXPECT_TRUE(fake_->Requests("GET", "*/job-number").empty());
  auto asked = fake_->Requests("GET", "*/mobile-automation/api/v1/framework/jobs/device-job/report/");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Header("Authorization"), "Basic ZHU6ZGs=");  // du:dk
  // The report endpoint is asked with encoder=false as its whole query.
  EXPECT_EQ(asked[0].rawQuery, "encoder=false");

  // A job ID that would lead outside the reports folder writes nothing.
  model_.JobID = "../outside";
  // Only the absence of the outside folder is checked; the error's wording is left open.
  err = manager.DownloadReport(support::Context::Background(), job_, model_);
  ASSERT_TRUE(err);
  EXPECT_FALSE(fs::exists(fs::path(tmp_->path()) / "outside"));
}

}  // namespace
}  // namespace quorvex::reportmanager
