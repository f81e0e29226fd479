// The job manager's shared operations: the abort request against the fake
// service (exact request, every kind of answer, cancellation, and the host
// an organisation preference names), the task queries and the stored job
// under concurrent use, the job links, the factory and the process-wide
// queues.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/account_config.h"
#include "common/built_in_endpoints.h"
#include "common/fake_service.h"
#include "common/fake_service_suite.h"
#include "common/kit_peek.h"
#include "common/quick_clients.h"
#include "common/recording_logger.h"
#include "common/scoped_env.h"
#include "common/test_paths.h"
#include "common/wait_until.h"
#include "foundation/config/config.h"
#include "foundation/configmanager/configmanager.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "foundation/requests/requests.h"
#include "foundation/terminal/terminal_helper.h"
#include "pipeline/jobmanager/api_job_manager.h"
#include "pipeline/jobmanager/factory.h"
#include "pipeline/jobmanager/queues.h"
#include "pipeline/jobmanager/sse_job_manager.h"

namespace quorvex::jobmanager {
namespace {

using namespace std::chrono_literals;
using lumber::Level;
using testing::FakeService;

constexpr const char* kAbortBody = R"({"remark":"job has been aborted by user","status":"aborted"})";

class JobManagerTest : public ::testing::Test {
 protected:
  void TearDown() override { testing::RestoreBuiltInEndpoints(); }

  testing::ScopedEnv ci_{"CI", "true"};
  config::Config cfg_ = testing::AccountConfig();
  testing::RecordingLogger logger_;
  terminal::TerminalHelper th_;
  testing::QuickClients clients_;
  requests::HTTPRequester requester_{{.clients = clients_}};
  jobAPIManager manager_{{.cfg = cfg_, .logger = logger_, .th = th_, .requester = requester_}};
};

// ---- the abort request, against the fake service ----

class AbortJobTest : public testing::FakeServiceSuite<JobManagerTest> {
 protected:
  void SetUp() override {
    JobManagerTest::SetUp();
    ASSERT_NE(fake_, nullptr);
    ASSERT_TRUE(fake_->Reset());
    ASSERT_FALSE(global::LoadHostsOverrides(fake_->HostsFile()));
    ASSERT_TRUE(fake_->AddService(R"({"accounts": [{"user": "u", "key": "k"}], "jobs": [{"job": {"id": "job-1"}}]})"));
  }
};

TEST_F(AbortJobTest, SendsOnePutWithTheAccountAndTheIDAsOnePathSegment) {
  ASSERT_TRUE(fake_->AddService(R"({"jobs": [{"job": {"id": "job/1 x?y#z", "status": "running"}}]})"));
  ASSERT_FALSE(manager_.AbortJob(support::Context::Background(), "job/1 x?y#z"));

  auto seen = fake_->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].path, "/orchestrator/v1.0/abort/job%2F1%20x%3Fy%23z");
  EXPECT_EQ(seen[0].rawQuery, "");
  EXPECT_EQ(seen[0].body, kAbortBody);
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic dTpr");  // u:k
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_TRUE(logger_.Entries().empty());
}

// A 2xx answer's body decides whether the job was aborted; an answer of any
// other status is the abort failing, whatever its body says.
TEST_F(AbortJobTest, ATwoHundredAnswersBodyDecides) {
  struct Case {
    const char* name;
    const char* rule;  // the scripted answer; nullptr: the fake's own
    const char* jobID;
    const char* code;  // nullptr: success
  };
  const Case cases[] = {
      {"success", R"({"status": 200, "body": {"status": "success"}})", "job-1", nullptr},
      {"success in a 404", R"({"status": 404, "body": {"status": "success"}})", "job-1", "ERR::HTTP::RESP"},
      {"success in a 409", R"({"status": 409, "body": {"status": "success"}})", "job-1", "ERR::HTTP::RESP"},
      {"not json in a 404", R"({"status": 404, "body": "<html>gone</html>"})", "job-1", "ERR::HTTP::RESP"},
      {"member name in capitals", R"({"body": {"STATUS": "success"}})", "job-1", nullptr},
      {"other letter case", R"({"body": {"status": "Success"}})", "job-1", "ERR::JOB::ABT"},
      {"failed", R"({"body": {"status": "failed"}})", "job-1", "ERR::JOB::ABT"},
      {"no status", R"({"body": {}})", "job-1", "ERR::JOB::ABT"},
      {"unknown job", nullptr, "job-404", "ERR::HTTP::RESP"},
      {"not json", R"({"body": "<html>gateway</html>"})", "job-1", "ERR::JOB::POL"},
      // A refusal is said by its status, whatever its body holds.
      {"refused", R"({"status": 403, "body": "<html>forbidden</html>"})", "job-1", "ERR::HTTP::RESP"},
      {"server error", R"({"status": 503})", "job-1", "ERR:HTTP:HOST"},
      {"no answer", R"({"drop": true})", "job-1", "ERR:HTTP:HOST"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fake_->Reset());
    logger_.Clear();
    ASSERT_TRUE(fake_->AddService(R"({"accounts": [{"user": "u", "key": "k"}], "jobs": [{"job": {"id": "job-1"}}]})"));
    if (c.rule) {
      ASSERT_TRUE(
          fake_->AddRules(std::string(R"({"method": "PUT", "path": "*/v1.0/abort/*", "response": )") + c.rule + "}"));
    }
    auto err = manager_.AbortJob(support::Context::Background(), c.jobID);
    if (!c.code) {
      EXPECT_FALSE(err) << c.name << ": " << err.Error();
      continue;
    }
    ASSERT_TRUE(err) << c.name;
    const errs::Err* coded = errs::AsErr(err);
    ASSERT_NE(coded, nullptr) << c.name;
    EXPECT_EQ(coded->Code, c.code) << c.name;
    const std::string code = c.code;
    if (code == "ERR::JOB::ABT") {
      EXPECT_EQ(coded->Message, "Job abort failed.") << c.name;
    }
    if (code == "ERR:HTTP:HOST") {
      // Server errors through every attempt say what the service answered;
      // a request that went out and got nothing back says so. Neither blames
      // the connection.
      const std::string base = fake_->URL() + "/orchestrator";
      const std::string want = std::string(c.name) == "no answer"
                                   ? "No whole answer came from ORCHESTRATOR_HOST :: " + base + " - prod: PUT \"" +
                                         base + "/v1.0/abort/" + c.jobID + "\": Empty reply from server"
                                   : "No usable answer came from ORCHESTRATOR_HOST :: " + base + " - prod: PUT " +
                                         base + "/v1.0/abort/" + c.jobID +
                                         " giving up after 5 attempt(s): unexpected HTTP status 503 Service "
                                         "Unavailable";
      EXPECT_EQ(coded->Message, want) << c.name;
    }
    if (code == "ERR::HTTP::RESP") {
      // The refusal's status, as the service gave it (404 unless the row says another).
      const std::string rule = c.rule ? c.rule : "";
      const std::string status = rule.find("\"status\": 4") == 1 ? rule.substr(11, 3) : "404";
      EXPECT_EQ(coded->Message, "non-20x status code " + status) << c.name;
    }
    if (code == "ERR::JOB::POL") {
      EXPECT_TRUE(coded->Message.starts_with("Unable to poll for jobs ")) << coded->Message;
      const auto errors = logger_.Messages(Level::Error);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find("ERR::JSON::UN_MAR     Unable to unmarshal. "), std::string::npos) << errors[0];
      EXPECT_TRUE(errors[0].ends_with("    Unable to parse job abort response:")) << errors[0];
    } else {
      EXPECT_TRUE(logger_.Messages(Level::Error).empty()) << c.name;
    }
  }
  // Server errors are tried five times in all; other answers once.
  ASSERT_TRUE(fake_->Reset());
  ASSERT_TRUE(fake_->AddRules(R"({"method": "PUT", "path": "*/v1.0/abort/*", "response": {"status": 503}})"));
  ASSERT_TRUE(manager_.AbortJob(support::Context::Background(), "job-1"));
  EXPECT_EQ(fake_->Requests("PUT").size(), 5u);
}

TEST_F(AbortJobTest, AnEndedContextEndsAWaitingAbort) {
  ASSERT_TRUE(fake_->AddRules(R"({"method": "PUT", "path": "*/v1.0/abort/*", "response": {"hold": "never"}})"));
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  std::chrono::steady_clock::time_point cancelled;
  std::thread canceller([&cancel, &cancelled] {
    // Once the request waits at the fake.
    EXPECT_TRUE(testing::WaitUntil([] { return fake_->Requests("PUT").size() == 1; }));
    cancelled = std::chrono::steady_clock::now();
    cancel();
  });
  auto err = manager_.AbortJob(ctx, "job-1");
  const auto returned = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_TRUE(err);
  // Cut short, not unreachable: the network is not blamed.
  EXPECT_TRUE(errs::HasCode(err, "ERR::HTTP::INTR")) << err.Error();
  EXPECT_EQ(err.Error().find("Facing problem"), std::string::npos) << err.Error();
  EXPECT_LT(returned - cancelled, 10s) << "the fake holds the answer for ever";
}

TEST_F(AbortJobTest, AnOrganisationsHostPreferenceMovesTheAbortToItsServer) {
  auto own = FakeService::Start(quorvex::testing::SourceDir() + "/tests/fakeservice/server.py");
  ASSERT_NE(own, nullptr) << "the fake service did not start";
  ASSERT_TRUE(own->AddService(R"({"accounts": [{"user": "u", "key": "k"}], "jobs": [{"job": {"id": "job-9"}}]})"));
  ASSERT_TRUE(fake_->AddService(R"({"accounts": [{"user": "u", "key": "k", "org_id": 42}], "preferences": {"42": {
      "ORCHESTRATOR_HOST": ")" + own->URL() +
                                R"(/team-orchestrator", "FRONTEND_HOST": "https://team.example"}}})"));

  configmanager::ConfigManager login({.cfg = cfg_, .logger = logger_, .clients = clients_, .requester = requester_});
  ASSERT_FALSE(login.Update(support::Context::Background()));
  ASSERT_FALSE(manager_.AbortJob(support::Context::Background(), "job-9"));

  auto moved = own->Requests("PUT");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].path, "/team-orchestrator/v1.0/abort/job-9");
  EXPECT_EQ(moved[0].Header("Authorization"), "Basic dTpr");
  EXPECT_TRUE(fake_->Requests("PUT").empty());

  manager_.PrintJobLink("job-9", "cypress");
  EXPECT_EQ(logger_.Messages(Level::Info).back(), "Job Link: https://team.example/quorvex/task?jobId=job-9\n");
  EXPECT_EQ(manager_.GetOrgID(), "42");
}

// ---- the task queries and the stored job ----

Task MakeTask(const char* id, const char* status, const char* remark, std::vector<std::string> testIDs = {}) {
  Task t;
  t.ID = id;
  t.Status = status;
  t.Remark = remark;
  t.TestIDs = std::move(testIDs);
  return t;
}

Job MakeJob(const char* id, const char* status, std::vector<Task> tasks, const char* remark = "job remark") {
  Job j;
  j.ID = id;
  j.Status = status;
  j.Remark = remark;
  j.Tasks = std::move(tasks);
  return j;
}

TEST_F(JobManagerTest, TaskQueriesListTheTasksOfTheAskedStatusInJobOrder) {
  const auto ctx = support::Context::Background();
  const Job failed = MakeJob("j1", "failed",
                             {MakeTask("a", "failed", "boom"), MakeTask("b", "passed", ""),
                              MakeTask("c", "failed", "timeout"), MakeTask("d", "ostrel_error", "infra")});
  auto info = manager_.GetFailedTasks(ctx, failed);
  ASSERT_TRUE(info.ok()) << info.err().Error();
  EXPECT_EQ(info->Tasks, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(info->RemarkTask, (std::vector<std::string>{"boom", "timeout"}));
  EXPECT_EQ(info->RemarkJob, "job remark");
  EXPECT_EQ(manager_.GetJob().ID, "j1");

  // Whatever the job's final status, its tasks of the asked status count:
  // a failed job with a task in error, a job that timed out or was aborted
  // with a failed task.
  auto infraOfFailed = manager_.GetOstrelErrorTasks(ctx, failed);
  ASSERT_TRUE(infraOfFailed.ok());
  EXPECT_EQ(infraOfFailed->Tasks, std::vector<std::string>{"d"});
  EXPECT_EQ(infraOfFailed->RemarkJob, "job remark");
  for (const char* status : {"timeout", "aborted"}) {
    auto ofEnded = manager_.GetFailedTasks(
        ctx, MakeJob("j5", status, {MakeTask("e", "failed", "assertion"), MakeTask("f", status, "")}));
    ASSERT_TRUE(ofEnded.ok()) << status;
    EXPECT_EQ(ofEnded->Tasks, std::vector<std::string>{"e"}) << status;
    EXPECT_EQ(ofEnded->RemarkTask, std::vector<std::string>{"assertion"}) << status;
  }
  auto noneFailed = manager_.GetFailedTasks(ctx, MakeJob("j6", "timeout", {MakeTask("g", "timeout", "")}));
  ASSERT_TRUE(noneFailed.ok());
  EXPECT_TRUE(noneFailed->Tasks.empty());

  const Job errored = MakeJob("j2", "ostrel_error", {MakeTask("x", "ostrel_error", "disk full")});
  auto infra = manager_.GetOstrelErrorTasks(ctx, errored);
  ASSERT_TRUE(infra.ok());
  EXPECT_EQ(infra->Tasks, std::vector<std::string>{"x"});
  EXPECT_EQ(manager_.GetJob().ID, "j2");

  // A job that failed without running any task is an error; the same job in
  // another status is not.
  auto empty = manager_.GetFailedTasks(ctx, MakeJob("j3", "failed", {}, "no machine free"));
  ASSERT_FALSE(empty.ok());
  const errs::Err* coded = errs::AsErr(empty.err());
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code, "ERR::JOB::FLR");
  EXPECT_EQ(coded->Message, "Unable to run any task no machine free");
  auto passed = manager_.GetFailedTasks(ctx, MakeJob("j4", "passed", {}));
  ASSERT_TRUE(passed.ok());
  EXPECT_TRUE(passed->Tasks.empty());
  EXPECT_EQ(manager_.GetJob().ID, "j4");
}

TEST_F(JobManagerTest, ConcurrentQueriesAndReadsOfTheStoredJobDoNotOverlap) {
  const Job one = MakeJob("one", "failed", std::vector<Task>(50, MakeTask("t", "failed", "r")));
  const Job two = MakeJob("two", "failed", std::vector<Task>(70, MakeTask("u", "passed", "")));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      const Job seen = manager_.GetJob();
      const bool whole = (seen.ID.empty() && seen.Tasks.empty()) || (seen.ID == "one" && seen.Tasks.size() == 50) ||
                         (seen.ID == "two" && seen.Tasks.size() == 70);
      if (!whole) ++torn;
    }
  });
  std::thread pipeline([&] {
    for (int i = 0; i < 200; ++i) (void)manager_.GetFailedTasks(support::Context::Background(), one);
  });
  std::thread summary([&] {
    for (int i = 0; i < 200; ++i) (void)manager_.GetFailedTasks(support::Context::Background(), two);
  });
  pipeline.join();
  summary.join();
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(JobManagerTest, TestIDsOfAllTasksInTaskOrder) {
  EXPECT_EQ(
      manager_.GetTestIds({MakeTask("a", "", "", {"1", "2"}), MakeTask("b", "", ""), MakeTask("c", "", "", {"3"})}),
      (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_TRUE(manager_.GetTestIds({}).empty());
}

TEST_F(JobManagerTest, JobLinksForDeviceFrameworksAndOthers) {
  const std::string build = global::Endpoint(global::APP_BUILD_URL, "prod").value_or("");
  const std::pair<const char*, std::string> cases[] = {
      {"android/espresso", "Build Link: " + build + "?jobid=job-7\n"},
      {"ios/xcui", "Build Link: " + build + "?jobid=job-7\n"},
      {"Android/Espresso", "Job Link: https://app.quorvex.example/quorvex/task?jobId=job-7\n"},
      {"cypress", "Job Link: https://app.quorvex.example/quorvex/task?jobId=job-7\n"},
      {"", "Job Link: https://app.quorvex.example/quorvex/task?jobId=job-7\n"},
  };
  for (const auto& [testType, line] : cases) {
    logger_.Clear();
    manager_.PrintJobLink("job-7", testType);
    EXPECT_EQ(logger_.Messages(Level::Info), std::vector<std::string>{line}) << testType;
  }
  // The environment picks the hosts; an ID stays one query value.
  cfg_.Env = "stage";
  logger_.Clear();
  manager_.PrintJobLink("a&b=c", "");
  EXPECT_EQ(logger_.Messages(Level::Info),
            std::vector<std::string>{"Job Link: https://app.stage.quorvex.example/quorvex/task?jobId=a%26b%3Dc\n"});
}

TEST_F(JobManagerTest, TheFactoryFollowsTheEventStreamSwitch) {
  const jobManager::Deps deps{.cfg = cfg_, .logger = logger_, .th = th_, .requester = requester_};
  global::SSEEnabled = true;
  auto sse = GetJobManager(deps);
  global::SSEEnabled = false;
  auto polling = GetJobManager(deps);
  EXPECT_NE(dynamic_cast<jobSSEManager*>(sse.get()), nullptr);
  EXPECT_NE(dynamic_cast<jobAPIManager*>(polling.get()), nullptr);
  EXPECT_EQ(sse->GetJob().ID, "");
  EXPECT_TRUE(sse->GetJob().Tasks.empty());
}

// ---- the process-wide queues ----

TEST(ProcessQueues, HoldFiveThousandAndASendGivesUpWhenTheRunEnds) {
  ProcessQueue<int> queue;
  const auto background = support::Context::Background();
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(queue.Send(background, i));

  auto [ctx, cancel] = support::WithCancel(background);
  std::thread ender([&queue, &cancel] {
    EXPECT_TRUE(testing::WaitUntil([&] { return queue.Channel()->BlockedSenders() == 1; }));
    cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue.Send(ctx, 5000));
  ender.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // Room again once a value is taken; values leave in order.
  EXPECT_EQ(queue.Receive(background), 0);
  EXPECT_TRUE(queue.Send(background, 5001));
  EXPECT_EQ(queue.Channel()->Size(), 5000u);

  auto [ended, end] = support::WithCancel(background);
  end();
  ProcessQueue<int> empty;
  EXPECT_EQ(empty.Receive(ended), std::nullopt);
}

TEST(ProcessQueues, OneQueueOfEachKindForTheWholeProcess) {
  EXPECT_EQ(&TaskAlertQueue(), &TaskAlertQueue());
  EXPECT_EQ(&TaskListQueue(), &TaskListQueue());
  EXPECT_EQ(&JobUpdateQueue(), &JobUpdateQueue());
  EXPECT_EQ(testing::Capacity(*TaskAlertQueue().Channel()), 5000u);
  EXPECT_EQ(testing::Capacity(*TaskListQueue().Channel()), 5000u);
  EXPECT_EQ(testing::Capacity(*JobUpdateQueue().Channel()), 5000u);

  const auto ctx = support::Context::Background();
  TaskAlert alert;
  alert.JobID = "job-1";
  alert.Type = kAlertStopTrackingStages;
  ASSERT_TRUE(TaskAlertQueue().Send(ctx, alert));
  auto got = TaskAlertQueue().Receive(ctx);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->JobID, "job-1");
  EXPECT_EQ(got->Type, "stopTrackingStages");
  EXPECT_EQ(got->TaskID, "");
}

}  // namespace
}  // namespace quorvex::jobmanager
