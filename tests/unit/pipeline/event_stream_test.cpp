// The event manager against the fake service's event streams: the stream
// request, the job filter and the three senders, malformed data, every kind
// of failed connection with its catch-ups and back-off, the failure counter
// and the give-up into polling, catch-ups one at a time, and stopping while
// the stream's reader is sending.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/wait_until.h"
#include "foundation/lumber/lumber.h"
#include "pipeline/events/catch_up.h"
#include "pipeline/events/event_manager.h"
#include "pipeline/jobmanager/queues.h"
#include "pipeline/taskstagemanager/queues.h"
#include "pipeline/tracker_fixture.h"

namespace quorvex::events {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using lumber::Level;

constexpr const char* kStreamPath = "*/api/v1/sse/quorvex";

std::string Event(const std::string& type, const json& data) {
  return "event: " + type + "\ndata: " + data.dump() + "\n\n";
}
std::string Connection() {
  return Event("connection", {{"message", "connected"}});
}
json Stream(std::vector<std::string> events) {
  return {{"events", events}};
}
json Held(std::vector<std::string> events, const std::string& name = "open") {
  return {{"events", events}, {"hold_open", name}};
}
json Failing(int times) {
  return {{"status", 500}, {"times", times}};
}

template <class T>
std::vector<T> Drain(jobmanager::ProcessQueue<T>& queue) {
  std::vector<T> out;
  while (auto v = queue.TryReceive()) out.push_back(std::move(*v));
  return out;
}

using testing::DrainEventQueues;

class EventStreamTest : public testing::TrackerTest {
 protected:
  void SetUp() override {
    TrackerTest::SetUp();
    model_.JobID = "job-1";
    model_.TestType = "cypress";
    DrainEventQueues();
  }
  void TearDown() override {
    DrainEventQueues();
    TrackerTest::TearDown();
  }

  void Script(const json& responses) {
    ASSERT_TRUE(fake_->AddRules(json{{"method", "GET"}, {"path", kStreamPath}, {"responses", responses}}.dump()));
  }
  size_t CatchUps(const std::string& kind) const {
    return kind == "job" ? fake_->Requests("GET", "/sentinel/v1.0/job/job-1").size()
                         : fake_->Requests("GET", "/sentinel/v1.0/stage/job-1/job").size();
  }
  size_t StreamRequests() const {
    size_t n = 0;
    for (const auto& r : fake_->Requests("GET")) n += r.path.ends_with("/api/v1/sse/quorvex");
    return n;
  }

  eventmanager::Deps Deps(int limit = 100, std::chrono::milliseconds backoff = 1ms) {
    return {.cfg = cfg_,
            .logger = logger_,
            .requester = requester_,
            .clients = clients_,
            .backoffMin = backoff,
            .backoffMax = backoff * 4,
            .reconnectLimit = limit,
            .maxEventBytes = maxEventBytes_};
  }

  // StartEventManager on a thread of its own until Finish.
  class Running {
   public:
    Running(eventmanager& manager, const models::ZentrailYamlConfig& model) : manager_(manager) {
      auto [ctx, cancel] = support::WithCancel(support::Context::Background());
      cancel_ = std::move(cancel);
      thread_ = std::thread([this, &model, ctx = ctx] { manager_.StartEventManager(ctx, model); });
    }
    ~Running() { Finish(); }
    void Finish() {
      if (!thread_.joinable()) return;
      cancel_();
      thread_.join();
      manager_.StopEventManager();
    }

   private:
    eventmanager& manager_;
    support::CancelHandle cancel_;
    std::thread thread_;
  };

  size_t maxEventBytes_ = support::SSEParser::kMaxEventBytes;
};

TEST_F(EventStreamTest, TheJobsEventsReachTheTrackersQueues) {
  Script(json::array({Held({
      Connection(),
      Event("TASK_CREATED", {{"jobId", "job-1"}, {"taskIDs", {"t1", "t2"}}}),
      Event("TASK_UPDATED", {{"jobId", "job-1"}, {"status", "running"}}),
      Event("JOB_UPDATED", {{"jobId", "job-2"}, {"status", "completed"}}),
      "event: JOB_UPDATED\ndata: {\"jobId\": \"job-1\", \"status\": \n\n",
      Event("STAGE_UPDATED", {{"jobId", "job-1"},
                              {"stageId", "s1"},
                              {"taskId", "t1"},
                              {"stageType", "scenario"},
                              {"status", "completed"},
                              {"name", "Login"},
                              {"retry", 2},
                              {"order", 3},
                              {"link", "l1"},
                              {"taskNumber", 4},
                              {"started_at", "2024-05-01T10:00:00Z"},
                              {"updated_at", "2024-05-01T10:00:02Z"},
                              {"error", {{"code", 7}, {"detail", "x"}}}}),
      Event("TASK_CREATED", {{"jobId", "job-1"}, {"taskIDs", json::array()}}),
      Event("JOB_UPDATED", {{"jobId", "job-1"}, {"status", "running"}, {"error", "details"}}),
  })}));
  eventmanager manager(Deps());
  Running running(manager, model_);

  std::vector<jobmanager::Job> jobs;
  ASSERT_TRUE(testing::WaitUntil([&] {
    for (auto& j : Drain(jobmanager::JobUpdateQueue())) jobs.push_back(std::move(j));
    return !jobs.empty();
  }));
  running.Finish();

  // The stream request: path, Accept and the account's basic authentication.
  std::vector<testing::RecordedRequest> streams;
  for (const auto& r : fake_->Requests("GET")) {
    if (r.path.ends_with("/api/v1/sse/quorvex")) streams.push_back(r);
  }
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].Header("Accept"), "text/event-stream");
  EXPECT_EQ(streams[0].Header("Authorization"), "Basic dTpr");

  const auto tasks = Drain(jobmanager::TaskListQueue());
  ASSERT_EQ(tasks.size(), 2u);
  ASSERT_EQ(tasks[0].size(), 2u);
  EXPECT_EQ(tasks[0][0].ID, "t1");
  EXPECT_EQ(tasks[0][1].ID, "t2");
  EXPECT_TRUE(tasks[1].empty());  // an empty list is passed on as it came

  const auto stages = Drain(taskstagemanager::StageUpdateQueue());
  ASSERT_EQ(stages.size(), 1u);  // dispatched although it carries error details
  EXPECT_EQ(stages[0].ID, "s1");
  EXPECT_EQ(stages[0].Task, "t1");
  EXPECT_EQ(stages[0].Type, "scenario");
  EXPECT_EQ(stages[0].Status, "completed");
  EXPECT_EQ(stages[0].Name, "Login");
  EXPECT_EQ(stages[0].RetryNumber, 2);
  EXPECT_EQ(stages[0].Order, 3);
  EXPECT_EQ(stages[0].Link, "l1");
  EXPECT_EQ(stages[0].GroupNumber, 4);
  EXPECT_EQ(support::SpanBetween(stages[0].StartedAt, stages[0].UpdatedAt).length, std::chrono::seconds(2));

  // Only this job's job event, thin: ID, status and the job file's test type.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].ID, "job-1");
  EXPECT_EQ(jobs[0].Status, "running");
  EXPECT_EQ(jobs[0].TestType, "cypress");
  EXPECT_TRUE(jobs[0].Tasks.empty());

  const auto errors = logger_.Messages(Level::Error);
  ASSERT_GE(errors.size(), 3u);
  EXPECT_NE(errors[0].find("    error    error unmarshaling event: "), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("    error    error while receiving event from SSE: "), std::string::npos) << errors[1];
  EXPECT_NE(errors[2].find("    error    Error while receiving updates from the server: "), std::string::npos)
      << errors[2];
  const auto debug = logger_.Messages(Level::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "connection to quorvex server established successfully."),
            debug.end());
  // The run's end is no failure: no reconnection, no catch-up.
  EXPECT_EQ(CatchUps("job"), 0u);
  EXPECT_EQ(CatchUps("stage"), 0u);
}

// Each way a stream can end while the run goes on is a failed connection:
// both catch-ups run and the stream is opened again.
TEST_F(EventStreamTest, AStreamThatEndsIsAFailedConnection) {
  const std::string job = Event("JOB_UPDATED", {{"jobId", "job-1"}, {"status", "running"}});
  struct Case {
    const char* name;
    json first;
  };
  const std::vector<Case> cases = {
      {"end of body", Stream({Connection(), job})},
      {"status 500", Failing(1)},
      {"status 404", json{{"status", 404}, {"body", Event("JOB_UPDATED", {{"jobId", "job-1"}})}}},
      {"transfer failure", json{{"drop", true}}},
      {"dropped mid-event",
       json{{"events", {Connection(), "event: JOB_UPDATED\ndata: {\"jobId\": \"jo"}}, {"drop_end", true}}},
      {"event over the limit", Held({Connection(), Event("JOB_UPDATED", {{"jobId", std::string(300, 'x')}})})},
  };
  maxEventBytes_ = 256;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fake_->Reset());
    ASSERT_FALSE(global::LoadHostsOverrides(fake_->HostsFile()));
    ASSERT_TRUE(fake_->AddService(R"({"accounts": [{"user": "u", "key": "k"}],
        "jobs": [{"job": {"id": "job-1", "status": "running", "Tasks": [{"id": "t1", "status": "running"}]}}],
        "stages": [{"task": "t1", "stages": [{"id": "s1", "task": "t1", "status": "completed", "link": "l"}]}]})"));
    DrainEventQueues();
    Script(json::array({c.first, Held({Connection()}, "second")}));
    logger_.Clear();
    eventmanager manager(Deps());
    Running running(manager, model_);
    ASSERT_TRUE(
        testing::WaitUntil([&] { return StreamRequests() == 2 && CatchUps("job") == 1 && CatchUps("stage") == 1; }));
    // The catch-ups put the whole job and its stages on the queues.
    jobmanager::Job caught;
    ASSERT_TRUE(testing::WaitUntil([&] {
      for (auto& j : Drain(jobmanager::JobUpdateQueue())) {
        if (!j.Tasks.empty()) caught = j;
      }
      return !caught.Tasks.empty();
    }));
    EXPECT_EQ(caught.Tasks[0].ID, "t1");
    ASSERT_TRUE(testing::WaitUntil([&] { return !Drain(taskstagemanager::StageUpdateQueue()).empty(); }));
    running.Finish();
    EXPECT_EQ(StreamRequests(), 2u);
    const auto debug = logger_.Messages(Level::Debug);
    EXPECT_EQ(std::count_if(debug.begin(), debug.end(),
                            [](const std::string& m) {
                              return m.rfind("Error Connecting to quorvex Server: ", 0) == 0 &&
                                     m.ends_with(", Reconnecting!!!");
                            }),
              1);
  }
}

TEST_F(EventStreamTest, TheBackOffDoublesUpToItsLimitAndRestartsAfterAConnection) {
  // Four failures, a confirmed connection that ends, one more failure.
  Script(json::array({Failing(4), Stream({Connection()}), Failing(1), Held({})}));
  eventmanager manager(Deps(100, 40ms));  // 40, 80, 160, 160 ms; then 40, 80 ms
  const auto start = std::chrono::steady_clock::now();
  Running running(manager, model_);
  ASSERT_TRUE(testing::WaitUntil([&] { return StreamRequests() == 7; }));
  const auto took = std::chrono::steady_clock::now() - start;
  running.Finish();
  EXPECT_GE(took, 40ms + 80ms + 160ms + 160ms + 40ms + 80ms);
  EXPECT_LT(took, 30s);  // the limit holds: no wait grows without end
}

// The counter of failures since the last "connection" event: 100 give the
// stream up (a warning, the job tracker told to poll), fewer do not.
TEST_F(EventStreamTest, OneHundredFailuresSinceTheLastConnectionGiveTheStreamUp) {
  struct Case {
    const char* name;
    json responses;
    bool givesUp;
    size_t connections;  // stream requests in all
  };
  const std::vector<Case> cases = {
      {"99 failures", json::array({Failing(99), Held({})}), false, 100},
      {"100 failures", json::array({Failing(100), Held({})}), true, 100},
      // The stream that brought the connection event ends: one failure more.
      {"99, a connection, 99", json::array({Failing(99), Stream({Connection()}), Failing(98), Held({})}), false, 199},
      {"99, a connection, 100", json::array({Failing(99), Stream({Connection()}), Failing(99), Held({})}), true, 199},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetService());
    ASSERT_FALSE(global::LoadHostsOverrides(fake_->HostsFile()));
    DrainEventQueues();
    logger_.Clear();
    Script(c.responses);
    eventmanager manager(Deps(100, 0ms));
    auto [ctx, cancel] = support::WithCancel(support::Context::Background());
    support::error err;
    std::atomic<bool> returned{false};
    std::thread conn([&, ctx = ctx] {
      err = manager.GetSSEConnection(model_, ctx);
      returned = true;
    });
    const size_t want = c.connections;
    ASSERT_TRUE(testing::WaitUntil([&] { return returned || StreamRequests() >= want; }, 30s));
    if (!c.givesUp) {
      // Held open on the last answer: still following the stream.
      ASSERT_TRUE(testing::WaitUntil([&] { return StreamRequests() == want; }));
      std::this_thread::sleep_for(50ms);
      EXPECT_FALSE(returned);
    }
    if (c.givesUp) {
      ASSERT_TRUE(testing::WaitUntil([&] { return returned.load(); }));
    }
    cancel();
    conn.join();
    EXPECT_EQ(StreamRequests(), want);
    const auto givenUp = Drain(jobmanager::StreamGivenUpQueue());
    const auto warnings = logger_.Messages(Level::Warn);
    if (c.givesUp) {
      EXPECT_FALSE(err);
      EXPECT_EQ(givenUp, std::vector<std::string>{"job-1"});
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find("polling"), std::string::npos);
    } else {
      EXPECT_TRUE(err);  // the run's end
      EXPECT_TRUE(givenUp.empty());
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST_F(EventStreamTest, TheRunsEndEndsTheDispatchLoopAndAPendingReconnection) {
  Script(json::array({Failing(1), Held({})}));
  eventmanager manager(Deps(100, 1h));  // the reconnection waits "for ever"
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  std::thread loop([&, ctx = ctx] { manager.StartEventManager(ctx, model_); });
  ASSERT_TRUE(testing::WaitUntil([&] { return StreamRequests() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  cancel();
  loop.join();
  manager.StopEventManager();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not the hour of the reconnection
  EXPECT_TRUE(logger_.Messages(Level::Error).empty());
}

// Stopping while the stream's reader waits to hand over an event: the
// connection task is ended and joined first, then the queues are closed.
TEST_F(EventStreamTest, StopWhileTheStreamIsSending) {
  std::vector<std::string> events = {Connection()};
  for (int i = 0; i < 300; ++i) events.push_back(Event("JOB_UPDATED", {{"jobId", "job-1"}, {"status", "running"}}));
  Script(json::array({Held(events)}));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    eventmanager manager(Deps());
    auto [ctx, cancel] = support::WithCancel(support::Context::Background());
    std::thread loop([&, ctx = ctx] { manager.StartEventManager(ctx, model_); });
    ASSERT_TRUE(testing::WaitUntil([&] { return jobmanager::JobUpdateQueue().TryReceive().has_value(); }));
    manager.StopEventManager();  // the run goes on
    loop.join();                 // the loop sees the closed queues and ends
    manager.StopEventManager();  // again: nothing left to do
    cancel();
    DrainEventQueues();
  }
}

TEST(CatchUpRunnerTest, RunsOneAtATimeAndOnceMoreForRequestsMeanwhile) {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> runs{0};
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  CatchUpRunner runner([&] {
    const int now = ++running;
    most = std::max(most.load(), now);
    ++runs;
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return open; });
    --running;
  });
  runner.Request();
  ASSERT_TRUE(testing::WaitUntil([&] { return runs == 1; }));
  for (int i = 0; i < 5; ++i) runner.Request();  // while the first run goes
  {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
  }
  cv.notify_all();
  runner.Join();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(most, 1);

  runner.Request();  // after the runs ended: a new one
  runner.Join();
  EXPECT_EQ(runs, 3);
}

}  // namespace
}  // namespace quorvex::events
