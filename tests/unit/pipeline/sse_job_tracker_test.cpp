// The event-stream job tracker fed through its queues, with the fake service
// answering the detail fetches: the status lines, which statuses are
// fetched, the thin job of a final status that is not, task IDs logged once,
// the polling that follows a stream given up, and the run's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/wait_until.h"
#include "foundation/lumber/lumber.h"
#include "pipeline/jobmanager/sse_job_manager.h"
#include "pipeline/tracker_fixture.h"

namespace quorvex::jobmanager {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using lumber::Level;

Job Thin(const std::string& status) {
  Job job;
  job.ID = "job-1";
  job.Status = status;
  job.TestType = "cypress";
  return job;
}

std::vector<Task> Tasks(std::vector<std::string> ids) {
  std::vector<Task> tasks;
  for (auto& id : ids) {
    Task t;
    t.ID = id;
    tasks.push_back(t);
  }
  return tasks;
}

class SSEJobTrackerTest : public testing::JobTrackerTest {
 protected:
  void SetUp() override {
    JobTrackerTest::SetUp();
    testing::DrainEventQueues();
  }
  void TearDown() override {
    testing::DrainEventQueues();
    JobTrackerTest::TearDown();
  }

  // The service's job "job-1" in these states, one per read.
  void ServiceJob(const std::vector<json>& states) { ASSERT_TRUE(fake_->AddService(testing::Timeline(states, "3m"))); }

  Outcome Track(const support::Context& ctx = support::Context::Background()) { return TrackWith(manager_, ctx); }

  jobSSEManager manager_{Deps(2ms)};
};

TEST_F(SSEJobTrackerTest, LiveEventsToAFetchedEnd) {
  ServiceJob({{{"id", "job-1"},
               {"status", "completed"},
               {"test_type", "cypress"},
               {"Tasks", {{{"id", "t1"}, {"status", "passed"}}, {{"id", "t2"}, {"status", "passed"}}}}}});
  TaskListQueue().Send(support::Context::Background(), Tasks({"t1"}));
  TaskListQueue().Send(support::Context::Background(), Tasks({"t1", "t2"}));
  // The tracker takes whichever queue is ready first, so the job's updates
  // are sent only once both task lists have been taken.
  std::thread updates([this] {
    quorvex::testing::WaitUntil([this] { return TaskListQueue().Channel()->Size() == 0; });
    JobUpdateQueue().Send(support::Context::Background(), Thin("running"));
    JobUpdateQueue().Send(support::Context::Background(), Thin("completed"));
  });

  Outcome out = Track();
  updates.join();
  ASSERT_TRUE(out.job.ok());
  EXPECT_EQ(out.job->Status, "completed");
  EXPECT_EQ(out.job->Tasks.size(), 2u);
  EXPECT_EQ(Fetches(), 1u);  // "running" is not fetched
  EXPECT_EQ(logger_.Messages(Level::Info), (std::vector<std::string>{"\nJob job-1 has started RUNNING", Link()}));
  const auto debug = logger_.Messages(Level::Debug);
  EXPECT_EQ(std::count(debug.begin(), debug.end(), "Task id: t1"), 1);
  EXPECT_EQ(std::count(debug.begin(), debug.end(), "Task id: t2"), 1);
  ASSERT_EQ(out.summaries.size(), 2u);
  EXPECT_TRUE(out.summaries[0].ID.empty());
  EXPECT_EQ(out.summaries[1].Tasks.size(), 2u);
  EXPECT_TRUE(out.alerts.empty());  // no alerts in this mode
}

TEST_F(SSEJobTrackerTest, FinalStatuses) {
  struct Case {
    const char* status;
    bool known;  // the service knows the job
    size_t fetches;
    const char* finalStatus;
    bool errorLine;
    size_t summaryTasks;
  };
  const std::vector<Case> cases = {
      {"passed", true, 0, "passed", false, 0},         // not fetched: the thin job
      {"stopped", true, 0, "stopped", true, 0},        // not fetched, an error line
      {"completed", false, 1, "completed", false, 0},  // a 404: the event's own job
      {"aborted", true, 1, "aborted", true, 1},       {"blocked", true, 1, "failed", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_TRUE(ResetService());
    ASSERT_FALSE(global::LoadHostsOverrides(fake_->HostsFile()));
    logger_.Clear();
    if (c.known)
      ServiceJob({{{"id", "job-1"}, {"status", c.status}, {"Tasks", {{{"id", "t1"}, {"status", "failed"}}}}}});
    jobSSEManager manager({.cfg = cfg_, .logger = logger_, .th = th_, .requester = requester_, .endPause = 1ms});
    JobUpdateQueue().Send(support::Context::Background(), Thin(c.status));
    const Outcome out = TrackWith(manager);
    ASSERT_TRUE(out.job.ok());
    EXPECT_EQ(out.job->Status, c.finalStatus);
    EXPECT_EQ(Fetches(), c.fetches);
    ASSERT_EQ(out.summaries.size(), 2u);
    EXPECT_EQ(out.summaries[1].Tasks.size(), c.summaryTasks);
    const auto errors = logger_.Messages(Level::Error);
    EXPECT_EQ(errors.size(), c.errorLine ? 1u : 0u);
    if (c.errorLine) {
      EXPECT_NE(errors[0].find(std::string("Job ") + c.status + "!"), std::string::npos);
    }
  }
}

TEST_F(SSEJobTrackerTest, AFailedJobWithARunningTaskGoesOn) {
  ServiceJob({{{"id", "job-1"}, {"status", "failed"}, {"Tasks", {{{"id", "t1"}, {"status", "running"}}}}},
              {{"id", "job-1"}, {"status", "failed"}, {"Tasks", {{{"id", "t1"}, {"status", "failed"}}}}}});
  JobUpdateQueue().Send(support::Context::Background(), Thin("failed"));
  JobUpdateQueue().Send(support::Context::Background(), Thin("failed"));
  Outcome out = Track();
  ASSERT_TRUE(out.job.ok());
  EXPECT_EQ(Fetches(), 2u);
  EXPECT_EQ(out.job->Tasks[0].Status, "failed");
}

TEST_F(SSEJobTrackerTest, AStreamGivenUpIsFollowedByPolling) {
  ServiceJob({{{"id", "job-1"}, {"status", "running"}}, {{"id", "job-1"}, {"status", "completed"}}});
  JobUpdateQueue().Send(support::Context::Background(), Thin("running"));
  StreamGivenUpQueue().Send(support::Context::Background(), "job-1");
  Outcome out = Track();
  ASSERT_TRUE(out.job.ok());
  EXPECT_EQ(out.job->Status, "completed");
  EXPECT_EQ(Fetches(), 2u);
  EXPECT_EQ(out.summaries.size(), 2u);
  // The first status line came from the event; polling prints no second one.
  EXPECT_EQ(logger_.Messages(Level::Info), (std::vector<std::string>{"\nJob job-1 has started RUNNING", Link()}));
}

TEST_F(SSEJobTrackerTest, TheRunsEndEndsTrackingWithoutSummary) {
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  JobUpdateQueue().Send(support::Context::Background(), Thin("running"));
  std::thread stopper([&cancel] {
    std::this_thread::sleep_for(30ms);
    cancel();
  });
  Outcome out = Track(ctx);
  stopper.join();
  ASSERT_TRUE(out.job.ok());
  EXPECT_TRUE(out.job->ID.empty());
  EXPECT_TRUE(out.summaries.empty());
}

}  // namespace
}  // namespace quorvex::jobmanager
