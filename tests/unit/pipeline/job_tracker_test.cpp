// The polling job tracker against the fake service's scripted jobs: the poll
// timing, the status lines, the end rules of every job status, the alerts to
// the stage tracker, the summary hand-off, retries of answers that cannot be
// used and the spent budget, and cancellation in every wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/scoped_env.h"
#include "common/wait_until.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "foundation/terminal_test_support.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "pipeline/jobmanager/api_job_manager.h"
#include "pipeline/jobmanager/links.h"
#include "pipeline/jobmanager/poll_ticker.h"
#include "pipeline/tracker_fixture.h"

namespace quorvex::jobmanager {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using lumber::Level;

// Builds one task record as the fake service returns it. Start and end are fixed 90 seconds apart,
// which gives the 3 * 90s of build time checked in the first test. Test IDs stay empty unless a
// test passes them.
json TaskJSON(const std::string& id, const std::string& status, int group, std::vector<std::string> testIDs = {}) {
  return {{"id", id},
          {"status", status},
          {"group_number", group},
          {"start_time", "2024-05-01T10:00:00Z"},
          {"end_time", "2024-05-01T10:01:30Z"},
          {"test_ids", testIDs}};
}

// Builds the job record, always with id "job-1", a remark built from the status (for example
// "remark of failed") and start and end two minutes apart. That gap is the 2min execution time and
// the "2m" string the first test expects.
json JobJSON(const std::string& status, json tasks = json::array()) {
  return {{"id", "job-1"},
          {"status", status},
          {"remark", "remark of " + status},
          {"test_type", "cypress"},
          {"start_time", "2024-05-01T10:00:00Z"},
          {"end_time", "2024-05-01T10:02:00Z"},
          {"Tasks", tasks}};
}

using testing::Timeline;

// Fixture that shares the base fixture's name and adds one manager polling every 2ms, so scripted
// timelines finish in milliseconds. Track runs that manager through TrackWith, which gathers the
// returned job, the stage alerts and the summaries into an Outcome.
class JobTrackerTest : public testing::JobTrackerTest {
 protected:
  Outcome Track(const support::Context& ctx = support::Context::Background()) { return TrackWith(manager_, ctx); }

  // Counts every fetch the fake saw, retries included: in the retry test, five dropped client
  // attempts add five here.
  static size_t Polls() { return Fetches(); }

  jobAPIManager manager_{Deps(2ms)};
};

// Three scripted states mean three polls: running with no tasks, running with three tasks, then
// completed.
TEST_F(JobTrackerTest, ARunningJobThatCompletesIsFollowedToItsSummary) {
  const json tasks =
      json::array({TaskJSON("t1", "running", 1), TaskJSON("t2", "running", 2), TaskJSON("t3", "running", 3)});
  json done = json::array({TaskJSON("t1", "passed", 1), TaskJSON("t2", "passed", 2), TaskJSON("t3", "passed", 3)});
  ASSERT_TRUE(fake_->AddService(Timeline({JobJSON("running"), JobJSON("running", tasks), JobJSON("completed", done)})));

  Outcome out = Track();
  ASSERT_TRUE(out.job.ok()) << out.job.err().Error();
  EXPECT_EQ(out.job->Status, "completed");
  EXPECT_EQ(out.job->Tasks.size(), 3u);
  EXPECT_EQ(manager_.GetJob().Status, "completed");
  EXPECT_EQ(Polls(), 3u);

  // Only the first status is printed, with the link.
  EXPECT_EQ(logger_.Messages(Level::Info), (std::vector<std::string>{"Job job-1 has started RUNNING", Link()}));
  // The second running answer prints nothing new, because only a change of status is printed
  // without Verbose.
  EXPECT_TRUE(logger_.Messages(Level::Error).empty());

  // Three new tasks, in task order, then the end.
  ASSERT_EQ(out.alerts.size(), 4u);
  // Each task first seen running raises one start alert, and its TaskNumber matches the task's
  // group number 1 to 3.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out.alerts[i].Type, "start");
    EXPECT_EQ(out.alerts[i].TaskID, "t" + std::to_string(i + 1));
    EXPECT_EQ(out.alerts[i].JobID, "job-1");
    EXPECT_EQ(out.alerts[i].TaskNumber, i + 1);
  }
  // The closing alert carries the job ID but no task ID, so the stage tracker knows to stop.
  EXPECT_EQ(out.alerts[3].Type, "stopTrackingStages");
  EXPECT_EQ(out.alerts[3].JobID, "job-1");
  EXPECT_EQ(out.alerts[3].TaskID, "");

  // An empty summary marks the end; the full one follows.
  ASSERT_EQ(out.summaries.size(), 2u);
  EXPECT_EQ(out.summaries[0].ID, "");
  EXPECT_TRUE(out.summaries[0].Tasks.empty());
  const JobDetailedSummary& full = out.summaries[1];
  EXPECT_EQ(full.ID, "job-1");
  EXPECT_EQ(full.Summary.Status, "completed");
  EXPECT_EQ(full.Summary.TotalTasks, 3);
  // Job execution time is job end minus job start, 10:02:00 - 10:00:00 = 2min. Build time adds up
  // each task's 90s, giving 270s.
  EXPECT_EQ(full.Summary.ExecutionTime, 2min);
  EXPECT_EQ(full.Summary.BuildTimeConsumed, 3 * 90s);
  EXPECT_EQ(full.Summary.JobTestExecutionTime, "2m");
  EXPECT_EQ(full.Summary.JobLink, JobLink("prod", "job-1"));
  EXPECT_TRUE(full.TestIDs.empty());
  ASSERT_EQ(full.Tasks.size(), 3u);
  EXPECT_EQ(full.Tasks[2].ID, "t3");
  EXPECT_EQ(full.Tasks[2].GroupNumber, 3);

  // Each poll asks for the job with the account, without test IDs.
  for (const auto& poll : fake_->Requests("GET", "/sentinel/v1.0/job/job-1")) {
    EXPECT_EQ(poll.rawQuery, "");
    EXPECT_EQ(poll.Header("Authorization"), "Basic dTpr");
  }
}

// Table of every job status. The status line pads bad statuses with spaces, reports "skipped" as
// PARTIALLY COMPLETED and turns "blocked" into "failed". Only the statuses listed with an error
// line add an ERR::JOB::STS line.
TEST_F(JobTrackerTest, EveryJobStatusEndsOrGoesOnByTheRules) {
  struct Case {
    const char* name;
    std::vector<json> states;
    const char* finalStatus;
    size_t polls;
    const char* errorLine;  // nullptr: none
    const char* statusLine;
  };
  // A failed job whose tasks still include a running one is polled again, so the "failed with a
  // running task" case takes three polls until every task has ended.
  const json failedTasks = json::array({TaskJSON("t1", "failed", 1), TaskJSON("t2", "passed", 2)});
  const json stillRunning = json::array({TaskJSON("t1", "failed", 1), TaskJSON("t2", "running", 2)});
  const Case cases[] = {
      {"completed", {JobJSON("completed")}, "completed", 1, nullptr, "Job job-1 has COMPLETED"},
      {"passed", {JobJSON("passed")}, "passed", 1, nullptr, "Job job-1 has PASSED"},
      {"skipped", {JobJSON("skipped")}, "skipped", 1, nullptr, "Job job-1 has PARTIALLY COMPLETED"},
      {"ignored", {JobJSON("ignored")}, "ignored", 1, nullptr, "Job job-1 has IGNORED"},
      {"failed tasks", {JobJSON("failed", failedTasks)}, "failed", 1, nullptr, "Job job-1 has  FAILED "},
      {"blocked", {JobJSON("blocked", failedTasks)}, "failed", 1, nullptr, "Job job-1 has  FAILED "},
      {"failed with a running task",
       {JobJSON("failed", stillRunning), JobJSON("failed", stillRunning), JobJSON("failed", failedTasks)},
       "failed",
       3,
       nullptr,
       "Job job-1 has  FAILED "},
      {"timeout", {JobJSON("timeout")}, "timeout", 1, "Job timeout!", "Job job-1 has  TIMEOUT "},
      {"aborted", {JobJSON("aborted")}, "aborted", 1, "Job aborted!", "Job job-1 has  ABORTED "},
      {"ostrel_error",
       {JobJSON("ostrel_error")},
       "ostrel_error",
       1,
       "Job ostrel_error!",
       "Job job-1 has  OSTREL_ERROR "},
      {"stopped", {JobJSON("stopped")}, "stopped", 1, "Job stopped!", "Job job-1 has  STOPPED "},
      {"error", {JobJSON("error")}, "error", 1, "Job error!", "Job job-1 has  ERROR "},
      {"queued, then running, then passed",
       {JobJSON("queued"), JobJSON("initiated"), JobJSON("running"), JobJSON("passed")},
       "passed",
       4,
       nullptr,
       "Job job-1 has  QUEUED "},
  };
  // Each case resets the fake, clears the log and builds a fresh manager, so the poll count and
  // the logged lines belong to this case alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetService());
    ASSERT_TRUE(fake_->AddService(Timeline(c.states)));
    logger_.Clear();
    jobAPIManager manager(Deps());
    const Outcome out = TrackWith(manager);

    ASSERT_TRUE(out.job.ok()) << out.job.err().Error();
    EXPECT_EQ(out.job->Status, c.finalStatus);
    EXPECT_EQ(manager.GetJob().Status, c.finalStatus);
    EXPECT_EQ(Polls(), c.polls);
    ASSERT_EQ(out.summaries.size(), 2u);
    EXPECT_EQ(out.summaries[1].Summary.Status, c.finalStatus);
    // Without Verbose only the first status is printed. The queued case therefore shows QUEUED
    // even though it ends passed four polls later.
    EXPECT_EQ(logger_.Messages(Level::Info), (std::vector<std::string>{c.statusLine, Link()}));
    const auto errors = logger_.Messages(Level::Error);
    if (c.errorLine) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find("ERR::JOB::STS     "), std::string::npos) << errors[0];
      EXPECT_TRUE(errors[0].ends_with(c.errorLine)) << errors[0];
    } else {
      // The text after << is built only when the expectation fails, so front() is read only when
      // the list is not empty.
      EXPECT_TRUE(errors.empty()) << errors.front();
    }
  }
}

// With Verbose every status change prints its own line and link. After the end come a job status
// block and a task block. A failed job also logs "Job failed!", which the non-verbose "failed
// tasks" case does not.
TEST_F(JobTrackerTest, VerboseShowsEveryChangeTheFailureAndTheFinalReport) {
  cfg_.Verbose = true;
  model_.JobLabel = {"nightly", "eu"};
  json task = TaskJSON("t1", "failed", 1);
  task["remark"] = "exit 1";
  task["os"] = "linux";
  task["context"] = "ctx";
  task["tunnel_name"] = "tn";
  // An offset with no zone name is printed twice as "+0530 +0530". The task's duration is end
  // minus start, 10:01:30 - 10:00:00 = 1m30s.
  task["created_at"] = "2024-05-01T09:59:00.5+05:30";
  task["update_at"] = "2024-05-01T10:01:30Z";
  json failed = JobJSON("failed", json::array({task}));
  failed["org_id"] = "42";
  failed["created_at"] = "2024-05-01T09:58:00Z";
  failed["update_at"] = "2024-05-01T10:02:00Z";
  failed["global_timeout"] = 600;
  failed["test_suite_timeout"] = 300;
  failed["retry_on_failure"] = true;
  ASSERT_TRUE(fake_->AddService(Timeline({JobJSON("initiated"), JobJSON("running"), failed})));

  Outcome out = Track();
  ASSERT_TRUE(out.job.ok()) << out.job.err().Error();
  const std::vector<std::string> expected = {
      "Job job-1 has INITIATED",
      Link(),
      "Job job-1 has started RUNNING",
      Link(),
      "Job job-1 has  FAILED ",
      Link(),
      "\n\nJob status",
      "\n Job Labels: nightly  eu ",
      " ID: job-1\n Status:  FAILED \n Remark: remark of failed\n OrgID: 42\n"
      " Created: 2024-05-01 09:58:00 +0000 UTC\n Updated: 2024-05-01 10:02:00 +0000 UTC\n global timeout: 600\n"
      " testsuite timeout: 300\n retry on failure: true\n start time: 2024-05-01 10:00:00 +0000 UTC\n"
      " end time: 2024-05-01 10:02:00 +0000 UTC\n duration: 2m0s",
      "\n\nTask status\n",
      " ID: t1\n Status: failed\n Remark: exit 1\n Created: 2024-05-01 09:59:00.5 +0530 +0530\n"
      " Updated: 2024-05-01 10:01:30 +0000 UTC\n context: ctx\n tunnel name: tn\n os: linux\n"
      " start time: 2024-05-01 10:00:00 +0000 UTC\n end time: 2024-05-01 10:01:30 +0000 UTC\n duration: 1m30s",
      "\n",
  };
  EXPECT_EQ(logger_.Messages(Level::Info), expected);
  const auto errors = logger_.Messages(Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].ends_with("ERR::JOB::STS     Job failed!")) << errors[0];
}

// Writing to a pseudo-terminal makes the helper emit ANSI codes. The ID is wrapped in bold and
// underline, closed in reverse order (24 then 22). The badge is bright white and the link is
// underlined blue, both followed by a reset.
TEST_F(JobTrackerTest, OnAConsoleTheIDIsUnderlinedThenBoldAndTheBadgeColoured) {
  testing::ColourConsole console;
  ASSERT_TRUE(console.pty.ok());
  terminal::TerminalHelper th(nullptr, terminal::TerminalOptions{.out = console.pty.out()});
  jobAPIManager manager({.cfg = cfg_,
                         .logger = logger_,
                         .th = th,
                         .requester = requester_,
                         .pollInterval = 1ms,
                         .retryWait = 1ms,
                         .pollBudget = 50,
                         .endPause = 1ms});
  ASSERT_TRUE(fake_->AddService(Timeline({JobJSON("running"), JobJSON("passed")})));
  // A reader takes the summaries, so the hand-off at the end does not block Track.
  testing::SummaryReader reader;
  ASSERT_TRUE(manager.Track(support::Context::Background(), "job-1", reader.queue(), model_).ok());
  EXPECT_EQ(logger_.Messages(Level::Info),
            (std::vector<std::string>{"Job \x1b[1m\x1b[4mjob-1\x1b[24m\x1b[22m has started \x1b[97mRUNNING\x1b[0m",
                                      "Job Link: \x1b[4m\x1b[34m" + JobLink("prod", "job-1") + "\x1b[0m\x1b[24m\n"}));
}

// AddTestIds adds include_test_info=true to the poll query. The summary then joins each task's
// test IDs in task order: {"a","b"} then {"c"} gives a, b, c.
TEST_F(JobTrackerTest, TestIDsAreAskedForAndSummarisedWhenWanted) {
  cfg_.AddTestIds = true;
  const json tasks = json::array({TaskJSON("t1", "passed", 1, {"a", "b"}), TaskJSON("t2", "passed", 2, {"c"})});
  ASSERT_TRUE(fake_->AddService(Timeline({JobJSON("completed", tasks)})));
  Outcome out = Track();
  ASSERT_TRUE(out.job.ok()) << out.job.err().Error();
  const auto polls = fake_->Requests("GET", "/sentinel/v1.0/job/job-1");
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].rawQuery, "include_test_info=true");
  ASSERT_EQ(out.summaries.size(), 2u);
  EXPECT_EQ(out.summaries[1].TestIDs, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(JobTrackerTest, AnswersThatCannotBeUsedAreTriedAgain) {
  // Two answers that are no JSON, one that says "failed", one that does not
  // come (five attempts of the client), a "failed" answer with 404 (a job the
  // service does not know); then the job completes. Each failed try is said
  // once as a warning.
  ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "*/v1.0/job/job-1", "responses": [
      {"body": "<html>gateway</html>", "times": 2},
      {"status": 400, "body": {"status": "failed"}},
      {"drop": true, "times": 5},
      {"status": 404, "body": {"status": "failed", "data": {"id": "job-1", "status": "running"}}},
      {"body": {"status": "success", "data": {"id": "job-1", "status": "completed"}}}]})"));
  Outcome out = Track();
  ASSERT_TRUE(out.job.ok()) << out.job.err().Error();
  EXPECT_EQ(out.job->Status, "completed");
  // 2 + 1 + one send of five attempts + the 404 + the model's answer.
  EXPECT_EQ(Polls(), 2u + 1u + 5u + 1u + 1u);
  const auto debug = logger_.Messages(Level::Debug);
  // Five failed tries mean five retries: two unparsable bodies, the 400, one dropped send (its
  // five client attempts count as one try) and the 404.
  EXPECT_EQ(std::count(debug.begin(), debug.end(), "Retrying to poll job details"), 5);
  const auto warnings = logger_.Messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 5u);
  // The budget of 50 counts down once per failed try: 49 and 48 left after the two parse failures,
  // 47 after the 400, 46 after the drop and 45 after the 404.
  for (int i : {0, 1}) {
    EXPECT_TRUE(
        warnings[i].starts_with("Unable to poll job details (Unable to parse get job response: Unable to unmarshal. "))
        << warnings[i];
    // A body that cannot be parsed is reported by the parse error alone, without the 200 status it
    // came with.
    EXPECT_EQ(warnings[i].find("status 200"), std::string::npos) << warnings[i];
  }
  EXPECT_TRUE(warnings[1].ends_with("): trying again, 48 of 50 tries left")) << warnings[1];
  EXPECT_EQ(warnings[2], "Unable to poll job details (status 400): trying again, 47 of 50 tries left");
  EXPECT_EQ(warnings[4], "Unable to poll job details (status 404): trying again, 45 of 50 tries left");
  // The 404's job was not taken in: the first status printed is the model's.
  EXPECT_EQ(logger_.Messages(Level::Info).front(), "Job job-1 has COMPLETED");
  EXPECT_TRUE(logger_.Messages(Level::Error).empty());
}

// Budget of 3 tries. The first failure is retried, a usable running answer follows, then the
// second failure is retried and the third ends tracking with its coded error. The count does not
// restart after the usable answer.
TEST_F(JobTrackerTest, ASpentBudgetEndsTrackingWithTheLastFailure) {
  struct Case {
    const char* name;
    const char* response;
    const char* code;
    const char* message;
    const char* logged;  // the error line logged before, or nullptr
  };
  // The no-answer message quotes this base twice, once as the host and once inside the request
  // URL.
  const std::string base = fake_->URL() + "/sentinel";
  const Case cases[] = {
      {"not json", R"({"body": "<html>"})", "ERR::JOB::POL", "Unable to poll for jobs ",
       "    Unable to parse get job response"},
      {"failed", R"({"status": 400, "body": {"status": "failed", "message": "bad"}})", "ERR::JOB::DTL",
       "Job details fetch failed. ", "    URL: "},
      // The request went out and nothing came back: not a connection problem.
      {"no answer", R"({"drop": true})", "ERR:HTTP:HOST", "No whole answer came from SENTINEL_HOST :: ", nullptr},
      {"unknown job", R"({"status": 404, "body": {"status": "failed"}})", "ERR::JOB::DTL", "Job details fetch failed. ",
       "    URL: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetService());
    // Failures before and after a usable answer count together: the later
    // rule answers first (one answer that is no JSON, then a usable one), the
    // earlier one after it.
    ASSERT_TRUE(AnswerGetInTurn("*/v1.0/job/job-1", std::string("[") + c.response + "]"));
    ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "*/v1.0/job/job-1", "times": 2, "responses": [
        {"body": "<html>"}, {"body": {"status": "success", "data": {"id": "job-1", "status": "running"}}}]})"));
    logger_.Clear();
    jobAPIManager manager(Deps(1ms, 3));
    const Outcome out = TrackWith(manager);
    // A spent budget hands over no summary and raises no stopTrackingStages alert, even though a
    // running answer came in before.
    EXPECT_TRUE(out.summaries.empty());
    EXPECT_TRUE(out.alerts.empty());

    ASSERT_FALSE(out.job.ok());
    const errs::Err* coded = errs::AsErr(out.job.err());
    ASSERT_NE(coded, nullptr) << out.job.err().Error();
    EXPECT_EQ(coded->Code, c.code);
    EXPECT_TRUE(coded->Message.starts_with(c.message)) << coded->Message;
    // For a request that got no reply, the message names the host, the "prod" label, the method
    // and the full URL.
    if (std::string(c.code) == "ERR:HTTP:HOST") {
      EXPECT_EQ(coded->Message, std::string(c.message) + base + " - prod: GET \"" + base +
                                    "/v1.0/job/job-1\": Empty reply from server");
    }
    // For a failed or unknown-job answer the message is the fixed prefix alone, and the logged
    // error line carries the URL instead.
    if (std::string(c.code) == "ERR::JOB::DTL") {
      EXPECT_EQ(coded->Message, c.message);
    }
    const auto errors = logger_.Messages(Level::Error);
    if (c.logged) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find(c.logged), std::string::npos) << errors[0];
    } else {
      EXPECT_TRUE(errors.empty());
    }
    // Budget 3: one failure, the usable answer, two more failures.
    const auto debug = logger_.Messages(Level::Debug);
    // Three failures give only two retries, because the third failure spends the budget and is not
    // retried.
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "Retrying to poll job details"), 2);
  }
}

// Every wait in these cases lasts an hour, so returning within 10s of cancel proves cancellation
// ended it. Cancelled tracking returns ok with an empty job.
TEST_F(JobTrackerTest, TheRunEndingStopsEveryWait) {
  struct Case {
    const char* name;
    std::chrono::milliseconds pollInterval;
    std::chrono::milliseconds retryWait;
    const char* rule;    // scripted job answers, or nullptr for the model's
    bool readSummaries;  // false: nobody takes the summaries
  };
  const Case cases[] = {
      {"waiting for the first poll", 1h, 1h, nullptr, true},
      {"waiting to retry a poll", 1ms, 1h, R"({"body": "<html>"})", true},
      {"waiting at the fake", 1ms, 1h, R"({"hold": "never"})", true},
      {"waiting to hand over the summary", 1ms, 1h, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetService());
    ASSERT_TRUE(fake_->AddService(Timeline({JobJSON("completed")})));
    if (c.rule) {
      ASSERT_TRUE(AnswerGet("*/v1.0/job/job-1", c.rule));
    }
    auto deps = Deps(c.pollInterval);
    deps.retryWait = c.retryWait;
    jobAPIManager manager(deps);
    // Capacity 1: the empty end summary fits in the channel, and the full one blocks its sender
    // while nobody reads.
    auto summaries = support::MakeChannel<JobDetailedSummary>(1);
    auto [ctx, cancel] = support::WithCancel(support::Context::Background());
    std::chrono::steady_clock::time_point cancelled;
    // The canceller first waits until tracking reaches the wait under test. That is a first poll
    // for scripted answers, a blocked summary sender when nobody reads, and otherwise 50ms inside
    // the hour before the first poll.
    std::thread canceller([&] {
      if (c.readSummaries && c.rule) {
        EXPECT_TRUE(testing::WaitUntil([&] { return Polls() >= 1; }));
      } else if (!c.readSummaries) {
        // The empty summary is in the queue; the full one waits for room.
        EXPECT_TRUE(testing::WaitUntil([&] { return summaries->BlockedSenders() == 1; }));
      } else {
        std::this_thread::sleep_for(50ms);
      }
      // The canceller writes this before join, and the test reads it only after join, so join
      // orders the two.
      cancelled = std::chrono::steady_clock::now();
      cancel();
    });
    auto job = manager.Track(ctx, "job-1", summaries, model_);
    const auto returned = std::chrono::steady_clock::now();
    canceller.join();
    // Every wait here is an hour long: only the cancellation ends it.
    const auto took = returned - cancelled;
    DrainAlerts();
    ASSERT_TRUE(job.ok()) << job.err().Error();
    EXPECT_EQ(job->ID, "");
    EXPECT_LT(took, 10s);
    // When summaries are meant to be read, cancellation comes before the end, so none was queued.
    if (c.readSummaries) {
      EXPECT_EQ(summaries->Size(), 0u);
    }
  }
}

// The ticker keeps a fixed grid from its start. The first Wait returns at or after 1s. A sleep to
// 3.5s misses the ticks at 2 and 3; one missed tick is kept and fires at once, under 3.9s. The
// next comes on the grid at 4, before 4.9s.
TEST(PollTicker, KeepsItsGridAndOneMissedTick) {
  using Clock = std::chrono::steady_clock;
  // A grid coarse enough that a busy machine's late wake-ups (tens of
  // milliseconds) stay far inside every bound.
  constexpr std::chrono::milliseconds kTick = 1s;
  PollTicker ticker(kTick);
  const auto start = Clock::now();
  ASSERT_TRUE(ticker.Wait(support::Context::Background()));
  EXPECT_GE(Clock::now() - start, kTick);
  // Busy past the ticks at 2 and 3: one is kept and fires at once, the next
  // comes on the grid, at 4.
  std::this_thread::sleep_until(start + kTick * 7 / 2);
  ASSERT_TRUE(ticker.Wait(support::Context::Background()));
  EXPECT_LT(Clock::now() - start, kTick * 39 / 10);
  ASSERT_TRUE(ticker.Wait(support::Context::Background()));
  EXPECT_GE(Clock::now() - start, kTick * 4);
  EXPECT_LT(Clock::now() - start, kTick * 49 / 10);

  // A Wait on a context that has already been cancelled returns false instead of waiting for a
  // tick.
  auto [ended, end] = support::WithCancel(support::Context::Background());
  end();
  EXPECT_FALSE(ticker.Wait(ended));
}

}  // namespace
}  // namespace quorvex::jobmanager
