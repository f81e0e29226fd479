// The polling stage tracker against the fake service's scripted stage lists
// and logs: together with the polling job tracker (the summary hand-off, the
// saved result.json and stage logs), the stage lines and the progress bar,
// which stages are shown, counted and saved, the stop rule, retries and
// spent budgets, refused log paths, and cancellation in every wait with no
// task left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/scoped_env.h"
#include "common/wait_until.h"
#include "common/written_text.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "foundation/terminal_test_support.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "pipeline/jobmanager/api_job_manager.h"
#include "pipeline/jobmanager/job_summary_manager.h"
#include "pipeline/taskstagemanager/api_stage_manager.h"
#include "pipeline/taskstagemanager/factory.h"
#include "pipeline/taskstagemanager/queues.h"
#include "pipeline/taskstagemanager/sse_stage_manager.h"
#include "pipeline/taskstagemanager/stage_logs.h"
#include "pipeline/tracker_fixture.h"
#include "platform/temp_folder.h"

namespace quorvex::taskstagemanager {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using jobmanager::TaskAlert;
using lumber::Level;
using testing::ReadAll;
using testing::StreamText;
namespace fs = std::filesystem;

json Stage(const std::string& id, const std::string& task, const std::string& type, const std::string& status,
           const std::string& name, const std::string& link, int order, int iteration = 0, int group = 1) {
  return {{"id", id},
          {"task", task},
          {"type", type},
          {"status", status},
          {"name", name},
          {"iteration", iteration},
          {"order", order},
          {"link", link},
          {"created_at", "2024-05-01T10:00:00Z"},
          {"started_at", "2024-05-01T10:00:00Z"},
          {"updated_at", "2024-05-01T10:00:02.5Z"},
          {"group_number", group}};
}

// The stage lists of a task, one per stage query, the last repeating.
json Stages(const std::string& task, const std::vector<json>& lists) {
  json entry = {{"task", task}, {"stages", lists.front()}, {"then", json::array()}};
  for (size_t i = 1; i < lists.size(); ++i) entry["then"].push_back(lists[i]);
  return entry;
}

json Log(const std::string& stage, const std::string& content, int notReady = 0) {
  return {{"stage", stage}, {"content", content}, {"not_ready", notReady}};
}

// T1's finished prerun stage "setup", with its log's link.
json SetupStage() {
  return Stage("S1", "T1", "prerun", "completed", "setup", "l1", 1);
}

TaskAlert Start(const std::string& task, int number, const std::string& job = "job-1") {
  TaskAlert alert;
  alert.TaskID = task;
  alert.JobID = job;
  alert.Type = "start";
  alert.TaskNumber = number;
  return alert;
}

TaskAlert Stop(const std::string& job = "job-1") {
  TaskAlert alert;
  alert.JobID = job;
  alert.Type = "stopTrackingStages";
  return alert;
}

// Every regular file below `root`, relative to it, with its content.
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ReadAll(entry.path());
  }
  return files;
}

void Alert(const TaskAlert& alert) {
  ASSERT_TRUE(jobmanager::TaskAlertQueue().Send(support::Context::Background(), alert));
}

class StageTrackerTest : public testing::TrackerTest {
 protected:
  void SetUp() override {
    TrackerTest::SetUp();
    auto folder = platform::TempFolder::Make("qvx-stages-");
    ASSERT_TRUE(folder.ok());
    target_.emplace(std::move(*folder));
    cfg_.TargetDirectory = target_->path();
    cfg_.DownloadStageLogs = true;
    model_.JobID = "job-1";
  }
  void TearDown() override {
    if (out_) std::fclose(out_);
    TrackerTest::TearDown();
  }

  // The fake as a test starts with it, with the task T1 reporting these
  // stages at every query.
  static bool ResetService(const std::vector<json>& t1Stages) {
    return TrackerTest::ResetService() && fake_->AddService(json{{"stages", {Stages("T1", {json(t1Stages)})}}}.dump());
  }
  using TrackerTest::ResetService;

  // With `logger` for the tracker's own lines when given (the stage lines
  // still go through the terminal's).
  taskStageManager::Deps Deps(lumber::Logger* logger = nullptr) {
    return {.cfg = cfg_,
            .logger = logger ? *logger : logger_,
            .th = *th_,
            .jm = jm_,
            .jsm = jsm_,
            .requester = requester_,
            .clients = clients_,
            .retryWait = retryWait_,
            .passPause = 2ms,
            .idleLimit = idleLimit_,
            .retryBudget = budget_,
            .logRetryWindow = logRetryWindow_};
  }

  // TrackTaskStage on a thread of its own, with the run's wait group.
  class Running {
   public:
    Running(StageManager& manager, const support::Context& ctx, const models::ZentrailYamlConfig& model,
            bool sendModel = true)
        : jobModels_(support::MakeChannel<models::ZentrailYamlConfig>(1)),
          summaries_(support::MakeChannel<jobmanager::JobDetailedSummary>(1)) {
      if (sendModel) jobModels_->Send(model);
      wg_.Add(1);
      thread_ = std::thread([this, &manager, ctx] {
        err_ = manager.TrackTaskStage(ctx, wg_, jobModels_, summaries_);
        returned_ = std::chrono::steady_clock::now();
        ended_ = true;
      });
    }
    ~Running() { Join(); }

    // Waits for the tracker; its error.
    support::error Join() {
      if (thread_.joinable()) thread_.join();
      return err_;
    }
    bool Ended() const { return ended_; }
    std::chrono::steady_clock::time_point Returned() const { return returned_; }
    // Every share of the run's wait group is released (the tracker's, its
    // summary task's and its downloads'), within `patience`.
    bool Settled(std::chrono::steady_clock::duration patience = testing::kWaitPatience) {
      return wg_.WaitFor(patience);
    }
    // What the job tracker does at the job's end: the stop alert, the empty
    // summary and the full one.
    void EndJob() {
      Alert(Stop());
      jobmanager::JobDetailedSummary full;
      full.ID = "job-1";
      ASSERT_TRUE(summaries_->Send(jobmanager::JobDetailedSummary{}));
      ASSERT_TRUE(summaries_->Send(full));
    }
    const std::shared_ptr<jobmanager::SummaryQueue>& summaries() const { return summaries_; }
    const std::shared_ptr<JobModelQueue>& jobModels() const { return jobModels_; }

   private:
    std::shared_ptr<JobModelQueue> jobModels_;
    std::shared_ptr<jobmanager::SummaryQueue> summaries_;
    support::WaitGroup wg_;
    std::thread thread_;
    support::error err_;
    std::atomic<bool> ended_{false};
    std::chrono::steady_clock::time_point returned_;
  };

  // A whole tracking by `manager`: the job model, these alerts and the job's
  // end; the tracker ends without an error and leaves no task behind.
  void TrackToTheEnd(StageManager& manager, const std::vector<TaskAlert>& alerts) {
    Running running(manager, support::Context::Background(), model_);
    for (const auto& alert : alerts) Alert(alert);
    running.EndJob();
    EXPECT_FALSE(running.Join());
    EXPECT_TRUE(running.Settled());
  }

  size_t StageQueries(const std::string& task) const {
    return fake_->Requests("GET", "/sentinel/v1.0/stage/" + task).size();
  }
  size_t LogRequests(const std::string& stage) const {
    return fake_->Requests("GET", "/logistics/v2.0/stage/" + stage + "/logs").size();
  }
  fs::path Logs() const { return fs::path(target_->path()) / "logs"; }

  // The stage lines logged (no fixed total), without their line break.
  std::vector<std::string> StageLines() const {
    std::vector<std::string> lines;
    for (const auto& m : logger_.Messages(Level::Info)) {
      if ((m.starts_with("\u2714 [") || m.starts_with("x [")) && m.ends_with("\n"))
        lines.push_back(m.substr(0, m.size() - 1));
    }
    return lines;
  }

  std::optional<platform::TempFolder> target_;
  std::FILE* out_ = std::tmpfile();
  std::optional<terminal::TerminalHelper> th_{std::in_place, &logger_, terminal::TerminalOptions{.out = out_}};
  jobmanager::jobAPIManager jm_{{.cfg = cfg_,
                                 .logger = logger_,
                                 .th = *th_,
                                 .requester = requester_,
                                 .pollInterval = 2ms,
                                 .retryWait = 1ms,
                                 .pollBudget = 50,
                                 .endPause = 1ms}};
  jobmanager::JobSummaryManager jsm_{{.logger = logger_, .th = *th_, .cfg = cfg_}};
  std::chrono::milliseconds retryWait_ = 1ms;
  std::chrono::milliseconds idleLimit_ = 20s;
  int budget_ = 50;
  std::chrono::milliseconds logRetryWindow_ = 0ms;
};

TEST_F(StageTrackerTest, WithTheJobTrackerItShowsSavesAndSummarisesEveryStage) {
  // The job runs T1, then T2 too, and ends "failed": T2 failed.
  json running1 = {
      {"id", "job-1"}, {"status", "running"}, {"Tasks", {{{"id", "T1"}, {"status", "running"}, {"group_number", 1}}}}};
  json running2 = running1;
  running2["Tasks"].push_back({{"id", "T2"}, {"status", "running"}, {"group_number", 2}});
  json ended = {{"id", "job-1"},
                {"status", "failed"},
                {"Tasks",
                 {{{"id", "T1"}, {"status", "passed"}, {"group_number", 1}},
                  {{"id", "T2"}, {"status", "failed"}, {"remark", "exit 1"}, {"group_number", 2}}}}};
  json jobs = {{"jobs", {{{"job", running1}, {"execution_time", "4m"}, {"then", {running2, running2, ended}}}}}};
  ASSERT_TRUE(fake_->AddService(jobs.dump()));

  const json s1 = Stage("S1", "T1", "prerun", "completed", "prerun", "l1", 1);
  const json s2 = Stage("S2", "T1", "scenario", "passed", "Login: valid user", "l2", 2);
  const json s4 = Stage("S4", "T2", "prerun", "completed", "prerun", "l4", 1, 0, 2);
  const json s5 = Stage("S5", "T2", "scenario", "failed", "Checkout", "l5", 2, 0, 2);
  const json s6 = Stage("S6", "T2", "scenario", "passed", "Checkout", "l6", 2, 1, 2);
  const json s7 = Stage("S7", "T2", "postrun", "skipped", "post/run", "l7", 3, 0, 2);
  // The stage lists as the service has them once the job has ended: the
  // fake moves a list on by queries, not by time, so lists that change are
  // shown by the tests below.
  json stages = {{"stages", {Stages("T1", {json::array({s1, s2})}), Stages("T2", {json::array({s4, s5, s6, s7})})}},
                 {"logs",
                  {Log("S1", "T1 prerun log\n"), Log("S2", "login log\n", 1), Log("S4", "T2 prerun log\n"),
                   Log("S5", "checkout 1\n"), Log("S6", "checkout 2\n"), Log("S7", "post log\n")}}};
  ASSERT_TRUE(fake_->AddService(stages.dump()));

  auto manager = GetStageManager(Deps());
  ASSERT_NE(dynamic_cast<APIStageManager*>(manager.get()), nullptr);
  // The run-time API server reads the count while the tracker writes it.
  std::atomic<bool> stop{false};
  std::atomic<int> highest{0};
  // It reads once more after the stop, so a reader the scheduler kept
  // waiting still sees the final count.
  std::thread apiServer([&] {
    for (bool last = false; !last;) {
      last = stop;
      highest = std::max(highest.load(), manager->CompletedStageCount());
    }
  });

  const auto ctx = support::Context::Background();
  Running stagesTask(*manager, ctx, model_);
  auto job = jm_.Track(ctx, "job-1", stagesTask.summaries(), model_);
  ASSERT_TRUE(job.ok()) << job.err().Error();
  EXPECT_EQ(job->Status, "failed");
  EXPECT_FALSE(stagesTask.Join());
  EXPECT_TRUE(stagesTask.Settled());
  stop = true;
  apiServer.join();

  // Each finished stage with a log is shown once, with its task's number.
  std::vector<std::string> lines = StageLines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "x [2]  Checkout (2.5s)",
                       "\u2714 [1]  Login: valid user (2.5s)",
                       "\u2714 [1]  prerun (2.5s)",
                       "\u2714 [2]  post/run (2.5s)",
                       "\u2714 [2]  prerun (2.5s)",
                       "\u2714 [2]  {retry 1} Checkout (2.5s)",
                   }));
  EXPECT_EQ(manager->CompletedStageCount(), 3);
  EXPECT_EQ(highest.load(), 3);

  // Every log is saved by stage type, task and attempt; one that was not
  // ready at first is fetched again.
  EXPECT_EQ(FilesBelow(Logs()), (std::map<std::string, std::string>{
                                    {"job-1/scenarios/Checkout", "checkout 1\n"},
                                    {"job-1/scenarios/Checkout-retry-1", "checkout 2\n"},
                                    {"job-1/scenarios/Login- valid user", "login log\n"},
                                    {"job-1/tasks/T1/prerun", "T1 prerun log\n"},
                                    {"job-1/tasks/T2/post-run", "post log\n"},
                                    {"job-1/tasks/T2/prerun", "T2 prerun log\n"},
                                }));
  EXPECT_EQ(LogRequests("S2"), 2u);
  EXPECT_EQ(LogRequests("S1"), 1u);
  for (const auto& request : fake_->Requests("GET", "/logistics/v2.0/stage/S1/logs")) {
    EXPECT_EQ(request.Header("Authorization"), "Basic dTpr");
  }
  EXPECT_EQ(fs::status(Logs() / "job-1/tasks/T1/prerun").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  // The summary: completed with the stages and their statistics, the failed
  // task counted, printed and saved.
  const json result = json::parse(ReadAll(fs::path(target_->path()) / ".quorvex" / "result.json"));
  EXPECT_EQ(result["id"], "job-1");
  EXPECT_EQ(result["summary"]["status"], "failed");
  EXPECT_EQ(result["summary"]["failed_tasks"], 1);
  EXPECT_EQ(result["summary"]["total_tasks"], 2);
  EXPECT_EQ(result["summary"]["jobTestExecutionTime"], "4m");
  EXPECT_EQ(result["summary"]["total_stage_info"],
            json::parse(R"({"postrun": {"StageFailedPercent": 0, "StagePassPercent": 100, "TotalStage": 1},
                            "prerun": {"StageFailedPercent": 0, "StagePassPercent": 100, "TotalStage": 2},
                            "scenario": {"StageFailedPercent": 0, "StagePassPercent": 100, "TotalStage": 2}})"));
  ASSERT_EQ(result["tasks"].size(), 2u);
  EXPECT_EQ(result["tasks"][0]["stages"].size(), 2u);
  EXPECT_EQ(result["tasks"][1]["stages"].size(), 4u);
  const auto info = logger_.Messages(Level::Info);
  // The badge opens the summary's block.
  EXPECT_NE(std::find_if(info.begin(), info.end(), [](const std::string& m) { return m.starts_with("\n FAILED \n"); }),
            info.end());
  EXPECT_TRUE(logger_.Messages(Level::Error).empty()) << logger_.Messages(Level::Error).front();
}

TEST_F(StageTrackerTest, WithAFixedTotalTheLinesGoAboveTheBar) {
  model_.TestDiscovery["mode"] = support::Value("static");
  model_.TestDiscoveryResult2D = {{"a", "b"}};
  model_.Concurrency = 1;
  const json s1 = Stage("S1", "T1", "scenario", "failed", "a", "l1", 1, 2, 7);
  const json s2 = Stage("S2", "T1", "scenario", "ignored", "b", "l2", 2, 0, 7);
  ASSERT_TRUE(fake_->AddService(json{{"stages", {Stages("T1", {json::array({s1, s2})})}}}.dump()));
  cfg_.DownloadStageLogs = false;
  APIStageManager manager(Deps());
  TrackToTheEnd(manager, {Start("T1", 3)});
  // The alert's task number, not the stage's group number.
  EXPECT_EQ(StreamText(out_), "    x [3]  {retry 2} a (2.5s)\n    \u2714 [3]  b (2.5s)\n");
  EXPECT_TRUE(StageLines().empty());
  EXPECT_EQ(manager.CompletedStageCount(), 2);
  // No download without the switch.
  EXPECT_EQ(LogRequests("S1"), 0u);
  EXPECT_FALSE(fs::exists(Logs()));
}

TEST_F(StageTrackerTest, OnAConsoleTheMarksAreColouredAndTheDetailsFaint) {
  testing::ColourConsole console;
  ASSERT_TRUE(console.pty.ok());
  th_.emplace(&logger_, terminal::TerminalOptions{.out = console.pty.out()});
  model_.TestDiscovery["mode"] = support::Value("static");
  model_.TestDiscoveryResult2D = {{"a", "b", "c"}};
  model_.Concurrency = 1;
  const json s1 = Stage("S1", "T1", "scenario", "failed", "a", "l1", 1, 2);
  const json s2 = Stage("S2", "T1", "scenario", "passed", "b", "l2", 2);
  const json s3 = Stage("S3", "T1", "scenario", "skipped", "c", "l3", 3);
  ASSERT_TRUE(fake_->AddService(json{{"stages", {Stages("T1", {json::array({s1, s2, s3})})}}}.dump()));
  cfg_.DownloadStageLogs = false;
  APIStageManager manager(Deps());
  TrackToTheEnd(manager, {Start("T1", 1)});
  const std::string shown = console.pty.ReadUntil("3/4 stages completed");
  for (const char* line : {"    \x1b[91mx\x1b[0m [1] \x1b[2m {retry 2}\x1b[0m \x1b[2ma (2.5s)\x1b[0m\n",
                           "    \x1b[32m\u2714\x1b[0m [1]  \x1b[2mb (2.5s)\x1b[0m\n",
                           "    \x1b[30m\u2714\x1b[0m [1]  \x1b[2mc (2.5s)\x1b[0m\n", "3/4 stages completed"}) {
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\nin: " << shown;
  }
}

// The bar draws on a console only.
TEST_F(StageTrackerTest, TheBarCountsDoneStagesAgainstTheStagesSeen) {
  testing::ColourConsole console;
  ASSERT_TRUE(console.pty.ok());
  th_.emplace(&logger_, terminal::TerminalOptions{.out = console.pty.out()});
  std::vector<json> first;
  std::vector<json> last;
  for (int i = 1; i <= 7; ++i) {
    const std::string id = "S" + std::to_string(i);
    first.push_back(Stage(id, "T1", "scenario", i <= 3 ? "passed" : "in-progress", id, i <= 3 ? "l" : "", i));
    last.push_back(Stage(id, "T1", "scenario", "passed", id, "l", i));
  }
  // Hidden stages count neither as done nor as seen.
  first.push_back(Stage("A1", "T1", "artefact", "in-progress", "artefacts", "", 8));
  ASSERT_TRUE(fake_->AddService(json{{"stages", {Stages("T1", {first, last})}}}.dump()));
  cfg_.DownloadStageLogs = false;
  APIStageManager manager(Deps());
  TrackToTheEnd(manager, {Start("T1", 1)});
  const std::string bar = console.pty.ReadUntil("7/7 stages completed");
  EXPECT_NE(bar.find("3/7 stages completed"), std::string::npos) << bar;
  EXPECT_NE(bar.find("7/7 stages completed"), std::string::npos) << bar;
  EXPECT_EQ(bar.find("/8 stages completed"), std::string::npos) << bar;
}

TEST_F(StageTrackerTest, WhichStagesAreShownCountedAndSaved) {
  // S1 finishes on the second pass, S2 gets its link on the third; the
  // artefact and cache stages are never shown, counted or saved.
  const json s1Running = Stage("S1", "T1", "prerun", "in-progress", "setup", "", 1);
  const json s1 = SetupStage();
  const json s2NoLink = Stage("S2", "T1", "scenario", "passed", "test", "", 2);
  const json s2 = Stage("S2", "T1", "scenario", "passed", "test", "l2", 2);
  const json artefact = Stage("A1", "T1", "artefact", "completed", "artefacts", "la", 3);
  const json cache = Stage("C1", "T1", "cache-upload", "passed", "cache", "lc", 4);
  ASSERT_TRUE(fake_->AddService(json{{"stages",
                                      {Stages("T1", {json::array({s1Running, s2NoLink}), json::array({s1, s2NoLink}),
                                                     json::array({s1, s2, artefact, cache})})}},
                                     {"logs", {Log("S1", "1"), Log("S2", "2"), Log("A1", "a"), Log("C1", "c")}}}
                                    .dump()));
  APIStageManager manager(Deps());
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  Running running(manager, ctx, model_);
  Alert(Start("T1", 1));
  running.EndJob();
  // Reported hidden stages are never taken in, so only the run's end stops
  // the passes.
  ASSERT_TRUE(testing::WaitUntil([&] { return StageQueries("T1") >= 6; }));
  EXPECT_FALSE(running.Ended());
  // The summary did not wait for them: it has the stages of a pass after
  // the job's end.
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(fs::path(target_->path()) / ".quorvex/result.json"); }));
  cancel();
  const auto cancelled = std::chrono::steady_clock::now();
  // Cancelled while it waits (no error) or during a query (the cancellation).
  support::error err = running.Join();
  EXPECT_TRUE(!err || support::Is(err, support::Canceled)) << err.Error();
  EXPECT_LT(running.Returned() - cancelled, 5s);
  EXPECT_TRUE(running.Settled());

  EXPECT_EQ(StageLines(), (std::vector<std::string>{"\u2714 [1]  setup (2.5s)", "\u2714 [1]  test (2.5s)"}));
  EXPECT_EQ(manager.CompletedStageCount(), 1);
  EXPECT_EQ(FilesBelow(Logs()),
            (std::map<std::string, std::string>{{"job-1/scenarios/test", "2"}, {"job-1/tasks/T1/setup", "1"}}));
  EXPECT_EQ(LogRequests("A1"), 0u);
  EXPECT_EQ(LogRequests("C1"), 0u);
}

// The run waits for its stage logs: its end cuts none short, and a log
// that is not ready yet is asked for again; only an interrupt ends them.
TEST_F(StageTrackerTest, LogsUnderWayWhenTheRunEndsAreFetchedUntilTheyComeOrTheUserInterrupts) {
  struct Case {
    const char* name;
    const char* logRules;  // answers of the log, in turn
    bool interrupt;        // the user interrupts once the run has ended
    bool kept;
  };
  const Case cases[] = {
      {"a slow log", R"([{"body": "late log", "delay": 0.3}])", false, true},
      {"a log not ready at the run's end", R"([{"status": 204, "times": 2}, {"body": "late log"}])", false, true},
      {"an interrupt", R"([{"hold": "never"}])", true, false},
  };
  const json s1 = SetupStage();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetService({s1}));
    ASSERT_TRUE(AnswerGetInTurn("*/v2.0/stage/S1/logs", c.logRules));
    fs::remove_all(Logs());
    logger_.Clear();
    auto [interrupt, pressCtrlC] = support::WithCancel(support::Context::Background());
    auto deps = Deps();
    deps.retryWait = 10ms;
    deps.interrupt = interrupt;
    APIStageManager manager(deps);
    auto [ctx, endRun] = support::WithCancel(support::Context::Background());
    Running running(manager, ctx, model_);
    Alert(Start("T1", 1));
    ASSERT_TRUE(testing::WaitUntil([&] { return LogRequests("S1") >= 1; }));
    endRun();
    if (c.interrupt) {
      EXPECT_FALSE(running.Settled(50ms)) << "the run waits for its logs";
      pressCtrlC();
      EXPECT_TRUE(running.Settled());
    } else {
      EXPECT_TRUE(running.Settled());
    }
    std::map<std::string, std::string> expected;
    if (c.kept) expected["job-1/tasks/T1/setup"] = "late log";
    EXPECT_EQ(FilesBelow(Logs()), expected);
    // A log the interrupt cut short is named as not saved, the interrupt as
    // why: the service is not blamed.
    const auto errors = logger_.Messages(Level::Error);
    if (c.interrupt) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find("Unable to download stage logs: the run was interrupted    not saved: the log of "),
                std::string::npos)
          << errors[0];
    } else {
      EXPECT_TRUE(errors.empty()) << errors.front();
    }
  }
}

// A failed download is said at error level, with its cause.
TEST_F(StageTrackerTest, AFailedLogDownloadIsLoggedAsAnError) {
  const json s1 = SetupStage();
  ASSERT_TRUE(ResetService({s1}));
  ASSERT_TRUE(AnswerGet("*/v2.0/stage/S1/logs", R"({"status": 403, "body": "denied"})"));
  APIStageManager manager(Deps());
  TrackToTheEnd(manager, {Start("T1", 1)});
  const auto errors = logger_.Messages(Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Unable to download stage logs: "), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("non-20x status code 403"), std::string::npos) << errors[0];
}

// Once the job has ended, the run's end leaves the tracker its first whole
// pass after the job's end, so that the summary has every stage; a job whose
// end never came (no summary) ends the tracker with the run at once.
TEST_F(StageTrackerTest, TheLastPassAfterTheJobsEndCompletesBeforeTheSummary) {
  struct Case {
    const char* name;
    bool jobEnded;
    const char* gate;  // holds the stage answers
  };
  const Case cases[] = {{"the job ended", true, "last-pass"}, {"the job did not end", false, "no-end"}};
  const json s1 = SetupStage();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetService({s1}));
    // Every stage answer is slow: the run ends while the pass after the job's
    // end is under way.
    ASSERT_TRUE(AnswerGet("*/v1.0/stage/T1", json{{"hold", c.gate}, {"own", true}}.dump()));
    fs::remove_all(fs::path(target_->path()) / ".quorvex");
    cfg_.DownloadStageLogs = false;
    auto deps = Deps();
    // Longer than any wait here: a tracker that waited for its grace would
    // never settle in time.
    deps.finishGrace = 1h;
    APIStageManager manager(deps);
    auto [ctx, endRun] = support::WithCancel(support::Context::Background());
    Running running(manager, ctx, model_);
    Alert(Start("T1", 1));
    ASSERT_TRUE(testing::WaitUntil([&] { return StageQueries("T1") >= 1; }));
    if (c.jobEnded) running.EndJob();
    endRun();
    if (c.jobEnded) {
      EXPECT_FALSE(running.Settled(50ms)) << "the pass under way is not cut short";
      ASSERT_TRUE(fake_->Release(c.gate));
      EXPECT_TRUE(running.Settled());
      const support::error err = running.Join();
      EXPECT_FALSE(err) << err.Error();
      json saved = json::parse(ReadAll(fs::path(target_->path()) / ".quorvex" / "result.json"));
      EXPECT_EQ(saved["summary"]["total_stage_info"],
                json::parse(R"({"prerun": {"StageFailedPercent": 0, "StagePassPercent": 100, "TotalStage": 1}})"))
          << saved.dump();
    } else {
      EXPECT_TRUE(running.Settled());
      EXPECT_FALSE(fs::exists(fs::path(target_->path()) / ".quorvex" / "result.json"));
      ASSERT_TRUE(fake_->Release(c.gate));
    }
  }
}

TEST_F(StageTrackerTest, TheStopRuleWaitsForEveryReportedStage) {
  struct Case {
    const char* name;
    std::vector<TaskAlert> alerts;
    size_t queries;  // of T1 when the tracker has ended
  };
  const json s1 = SetupStage();
  json s1NoLink = s1;
  s1NoLink["link"] = "";
  const Case cases[] = {
      // The stop comes with the task, before the stage has its link: passes
      // go on until it is shown.
      {"stop before the link", {Start("T1", 1)}, 3},
      // A stop alert with no task ends the tracker on that pass.
      {"stop without tasks", {}, 0},
      // A task without stages (404 {"status": "failed"}) counts zero.
      {"a task without stages", {Start("T9", 1)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetService());
    ASSERT_TRUE(fake_->AddService(
        json{{"stages", {Stages("T1", {json::array({s1NoLink}), json::array({s1NoLink}), json::array({s1})})}}}
            .dump()));
    cfg_.DownloadStageLogs = false;
    APIStageManager manager(Deps());
    TrackToTheEnd(manager, c.alerts);
    EXPECT_EQ(StageQueries("T1"), c.queries);
    if (c.queries) {
      EXPECT_EQ(manager.CompletedStageCount(), 0);
    }
  }
  EXPECT_EQ(fake_->Requests("GET", "/sentinel/v1.0/stage/T9").size(), 1u);
}

TEST_F(StageTrackerTest, AnswersThatCannotBeUsedAreTriedAgainWithinABudget) {
  struct Case {
    const char* name;
    const char* responses;
    const char* code;  // nullptr: the tracker ends by its stop rule
    size_t queries;
  };
  const Case cases[] = {
      // An accepted answer refills the budget of 3.
      {"refilled",
       R"([{"body": "<html>", "times": 2}, {"body": {"status": "success", "data": []}},
           {"status": 400, "body": {"status": "failed"}, "times": 2},
           {"body": {"status": "success", "data": []}}])",
       nullptr, 6},
      {"not json", R"([{"body": "<html>"}])", "ERR::STG::POL", 3},
      {"failed", R"([{"status": 401, "body": {"status": "failed"}}])", "ERR::STG::POL", 3},
      // The body of an answer that is not 2xx never lists stages.
      {"a refusal that reads as a list", R"([{"status": 409, "body": {"status": "success", "data": []}}])",
       "ERR::STG::POL", 3},
      {"a 404 that does not say failed", R"([{"status": 404, "body": {"status": "success", "data": []}}])",
       "ERR::STG::POL", 3},
      {"no answer", R"([{"drop": true}])", "ERR:HTTP:HOST", 15},
  };
  budget_ = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetService());
    ASSERT_TRUE(AnswerGetInTurn("*/v1.0/stage/T1", c.responses));
    logger_.Clear();
    APIStageManager manager(Deps());
    Running running(manager, support::Context::Background(), model_);
    Alert(Start("T1", 1));
    // The second pass comes after the stop alert (the first may already see it).
    ASSERT_TRUE(testing::WaitUntil([&] { return StageQueries("T1") >= 1; }));
    running.EndJob();
    support::error err = running.Join();
    EXPECT_TRUE(running.Settled());
    if (!c.code) {
      EXPECT_FALSE(err) << err.Error();
      EXPECT_GE(StageQueries("T1"), c.queries);
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_TRUE(errs::HasCode(err, c.code)) << err.Error();
    EXPECT_EQ(StageQueries("T1"), c.queries);
    if (std::string(c.code) == "ERR:HTTP:HOST") {
      // The connection stood: the request went out and no answer came.
      EXPECT_EQ(errs::AsErr(err)->Message, "No whole answer came from SENTINEL_HOST :: " + fake_->URL() +
                                               "/sentinel - prod: GET \"" + fake_->URL() +
                                               "/sentinel/v1.0/stage/T1\": Empty reply from server");
    } else {
      EXPECT_TRUE(errs::AsErr(err)->Message.starts_with("Unable to poll for task stage. ")) << err.Error();
    }
    const auto debug = logger_.Messages(Level::Debug);
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "Retrying to poll stage details"), 2);
  }
}

TEST_F(StageTrackerTest, StageLogsAreSavedOnlyFromALog) {
  struct Case {
    const char* name;
    const char* responses;  // answers of the log request
    const char* saved;      // the file's content, or nullptr
    size_t requests;
    const char* errorCode;  // the logged download failure's code or words, or nullptr
  };
  const Case cases[] = {
      {"ready", R"([{"body": "log"}])", "log", 1, nullptr},
      {"not ready twice", R"([{"status": 204, "times": 2}, {"body": "late log"}])", "late log", 3, nullptr},
      {"an empty log", R"([{"status": 200, "body": ""}])", "", 1, nullptr},
      {"not found", R"([{"status": 404, "body": {"message": "no such stage"}}])", nullptr, 1, "ERR::HTTP::RESP"},
      {"never ready", R"([{"status": 204}])", nullptr, 3, "it answered 204 No Content (not ready yet) 3 times"},
      {"a server error within the window", R"([{"status": 503, "times": 4}, {"body": "log"}])", "log", 5, nullptr},
      // An answer cut short is one that did not arrive, whatever its status:
      // asked for again, never kept in part.
      {"cut short twice", R"([{"body": "0123456789abcdef", "cut_after": 10, "times": 2}, {"body": "log"}])", "log", 3,
       nullptr},
      {"reset mid-body", R"([{"body": "0123456789abcdef", "cut_after": 10, "reset": true}, {"body": "log"}])", "log", 2,
       nullptr},
  };
  budget_ = 3;
  // The job ends at once: the failures above are asked for again within the
  // window after its end.
  logRetryWindow_ = 1h;
  const json s1 = SetupStage();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetService({s1}));
    ASSERT_TRUE(AnswerGetInTurn("*/v2.0/stage/S1/logs", c.responses));
    // An older log at the place is replaced by a new one and kept otherwise.
    const fs::path file = Logs() / "job-1/tasks/T1/setup";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "old";
    logger_.Clear();
    APIStageManager manager(Deps());
    TrackToTheEnd(manager, {Start("T1", 1)});
    EXPECT_EQ(LogRequests("S1"), c.requests);
    EXPECT_EQ(FilesBelow(Logs()),
              (std::map<std::string, std::string>{{"job-1/tasks/T1/setup", c.saved ? c.saved : "old"}}));
    const auto errors = logger_.Messages(Level::Error);
    if (c.errorCode) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find("Unable to download stage logs: "), std::string::npos) << errors[0];
      EXPECT_NE(errors[0].find(c.errorCode), std::string::npos) << errors[0];
      EXPECT_NE(errors[0].find("not saved: the log of prerun stage \"setup\" of task T1"), std::string::npos)
          << errors[0];
      // The service answered: the connection is never blamed.
      EXPECT_EQ(errors[0].find("Facing problem in connecting"), std::string::npos) << errors[0];
    } else {
      EXPECT_TRUE(errors.empty()) << errors.front();
    }
  }
}

// A log whose service fails (a 5xx answer, none, or one cut short) is asked
// for again, whatever the time while the job runs and until the window after
// the job's end closes; then its failure is named once, with the status the
// service last answered or what came, never as a connection problem when a
// connection stood.
TEST_F(StageTrackerTest, AFailingLogServiceIsAskedAgainUntilTheWindowAfterTheJobsEnd) {
  struct Case {
    const char* name;
    const char* responses;                // answers of the log request
    size_t endJobAfter;                   // log requests before the job ends
    std::chrono::milliseconds window;     // after the job's end
    size_t requests;                      // at least
    const char* saved;                    // the file's content, or nullptr
    std::vector<std::string> errorTexts;  // of the logged failure
  };
  const Case cases[] = {
      {"a 503 twelve times while the job runs",
       R"([{"status": 503, "times": 12}, {"body": "log"}])",
       1,
       1h,
       13,
       "log",
       {}},
      {"a 500 every time, the job ending after twelve",
       R"([{"status": 500, "body": "down"}])",
       12,
       0ms,
       12,
       nullptr,
       {"ERR::HTTP::RESP", "non-20x status code 500", "unexpected HTTP status 500 Internal Server Error",
        "unable to download stage logs from URL: ", "/v2.0/stage/S1/logs"}},
      {"no answer every time",
       R"([{"drop": true}])",
       5,
       0ms,
       5,
       nullptr,
       {"ERR:HTTP:HOST", "No whole answer came from LOGISTICS_HOST :: ", "Empty reply from server"}},
      {"an answer cut short every time",
       R"([{"body": "0123456789abcdef", "cut_after": 10}])",
       5,
       0ms,
       5,
       nullptr,
       {"ERR:HTTP:HOST", "No whole answer came from LOGISTICS_HOST :: ", "/v2.0/stage/S1/logs",
        "the answer (status 200) was cut off after 10 of 16 bytes"}},
  };
  const json s1 = SetupStage();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetService({s1}));
    ASSERT_TRUE(AnswerGetInTurn("*/v2.0/stage/S1/logs", c.responses));
    fs::remove_all(Logs());
    logger_.Clear();
    logRetryWindow_ = c.window;
    APIStageManager manager(Deps());
    Running running(manager, support::Context::Background(), model_);
    Alert(Start("T1", 1));
    ASSERT_TRUE(testing::WaitUntil([&] { return LogRequests("S1") >= c.endJobAfter; }));
    EXPECT_TRUE(logger_.Messages(Level::Error).empty()) << "no failure while the job runs";
    running.EndJob();
    EXPECT_FALSE(running.Join());
    EXPECT_TRUE(running.Settled());
    EXPECT_GE(LogRequests("S1"), c.requests);
    std::map<std::string, std::string> expected;
    if (c.saved) expected["job-1/tasks/T1/setup"] = c.saved;
    EXPECT_EQ(FilesBelow(Logs()), expected);
    const auto errors = logger_.Messages(Level::Error);
    if (c.errorTexts.empty()) {
      EXPECT_TRUE(errors.empty()) << errors.front();
      continue;
    }
    ASSERT_EQ(errors.size(), 1u) << "named once";
    EXPECT_NE(errors[0].find("not saved: the log of prerun stage \"setup\" of task T1"), std::string::npos)
        << errors[0];
    for (const auto& text : c.errorTexts) EXPECT_NE(errors[0].find(text), std::string::npos) << errors[0];
    // A connection stood each time: no connection problem is told.
    EXPECT_EQ(errors[0].find("Facing problem in connecting"), std::string::npos) << errors[0];
  }
}

TEST_F(StageTrackerTest, IDsThatWouldLeaveTheLogsFolderAreRefused) {
  struct Case {
    const char* name;
    std::string jobID;
    std::string task;
    std::string type;
    std::string stageName;
  };
  const Case cases[] = {
      {"job ID going up", "..", "T1", "prerun", "setup"},
      {"job ID with a separator", "x/../../escape", "T1", "prerun", "setup"},
      {"task ID going up", "job-1", "..", "prerun", "setup"},
      {"task ID with a backslash", "job-1", "a\\..\\..", "prerun", "setup"},
      {"task ID naming a drive", "job-1", "C:", "prerun", "setup"},
      {"name going up", "job-1", "T1", "scenario", ".."},
      {"empty name", "job-1", "T1", "scenario", "!]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetService());
    const json stage = Stage("S1", c.task, c.type, "completed", c.stageName, "l1", 1);
    ASSERT_TRUE(fake_->AddService(
        json{{"stages", {Stages("T1", {json::array({stage})})}}, {"logs", {Log("S1", "log")}}}.dump()));
    logger_.Clear();
    APIStageManager manager(Deps());
    TrackToTheEnd(manager, {Start("T1", 1, c.jobID)});
    EXPECT_EQ(LogRequests("S1"), 0u);
    EXPECT_TRUE(FilesBelow(Logs()).empty());
    const auto errors = logger_.Messages(Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Unable to download stage logs: refusing to save a stage log"), std::string::npos)
        << errors[0];
  }
}

TEST_F(StageTrackerTest, TheRunEndingStopsEveryWaitAndLeavesNoTaskBehind) {
  struct Case {
    const char* name;
    bool sendModel;
    std::vector<TaskAlert> alerts;
    bool endJob;            // the job ends: the stop alert and no summaries (the job tracker stopped)
    const char* queryRule;  // scripted stage answers, or nullptr for the model's
    const char* logRule;    // scripted log answers, or nullptr for the model's
    bool cancelError;       // the tracker returns the context's error
    const char* retrying;   // the line the tracker logs before the wait to try again, if it waits so
  };
  const char* const query = "Retrying to poll stage details";
  const char* const log = "Retrying to poll stage logs details";
  const Case cases[] = {
      {"waiting for the job model", false, {}, false, nullptr, nullptr, false, nullptr},
      {"waiting for the first alert", true, {}, false, nullptr, nullptr, false, nullptr},
      {"pausing between passes", true, {Start("T1", 1)}, false, nullptr, nullptr, false, nullptr},
      {"waiting to retry a stage query", true, {Start("T1", 1)}, false, R"({"body": "<html>"})", nullptr, true, query},
      {"waiting at the fake for stages", true, {Start("T1", 1)}, false, R"({"hold": "never"})", nullptr, true, nullptr},
      {"waiting at the fake for the rest of the stages",
       true,
       {Start("T1", 1)},
       false,
       R"({"chunks": ["{\"data\": ["], "hold_open": "never"})",
       nullptr,
       true,
       nullptr},
      {"waiting to retry a log not ready", true, {Start("T1", 1)}, true, nullptr, R"({"status": 204})", false, log},
      {"waiting at the fake for a log", true, {Start("T1", 1)}, true, nullptr, R"({"hold": "never"})", false, nullptr},
  };
  const json s1 = SetupStage();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetService({s1}));
    if (c.queryRule) {
      ASSERT_TRUE(AnswerGet("*/v1.0/stage/T1", c.queryRule));
    }
    if (c.logRule) {
      ASSERT_TRUE(AnswerGet("*/v2.0/stage/S1/logs", c.logRule));
    }
    logger_.Clear();
    cfg_.DownloadStageLogs = c.logRule != nullptr;
    auto [ctx, cancel] = support::WithCancel(support::Context::Background());
    std::optional<Running> running;
    {
      auto deps = Deps();
      deps.retryWait = 1h;
      deps.passPause = 1h;
      deps.idleLimit = 1h;
      // Here the run ends by an interrupt: nothing is left to wait for.
      deps.interrupt = ctx;
      APIStageManager manager(deps);
      running.emplace(manager, ctx, model_, c.sendModel);
      for (const auto& alert : c.alerts) Alert(alert);
      if (c.endJob) Alert(Stop());
      // Once the tracker waits where the case says.
      if (c.logRule) {
        ASSERT_TRUE(testing::WaitUntil([&] { return LogRequests("S1") >= 1; }));
      } else if (!c.alerts.empty()) {
        ASSERT_TRUE(testing::WaitUntil([&] { return StageQueries("T1") >= 1; }));
      }
      // A wait to try again is reached once its answer has been read whole.
      if (c.retrying) {
        ASSERT_TRUE(testing::WaitUntil([&] {
          const auto lines = logger_.Messages(Level::Debug);
          return std::any_of(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(c.retrying) != std::string::npos; });
        }));
      }
      std::this_thread::sleep_for(20ms);
      EXPECT_FALSE(running->Settled(0ms));
      cancel();
      const auto cancelled = std::chrono::steady_clock::now();
      support::error err = running->Join();
      // Every wait is an hour long: ending within the usual patience is
      // ending with the run, however busy the machine.
      EXPECT_LT(running->Returned() - cancelled, testing::kWaitPatience);
      // The summary task and the downloads end with the run too.
      EXPECT_TRUE(running->Settled());
      EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 2 * testing::kWaitPatience);
      if (c.cancelError) {
        EXPECT_TRUE(support::Is(err, support::Canceled)) << (err ? err.Error() : "no error");
      } else {
        EXPECT_FALSE(err) << err.Error();
      }
    }  // the manager joins its tasks here
    // A log fetch the interrupt cut short is named as not saved, with the
    // interrupt as why: the service is not blamed; nothing else is said.
    const auto errors = logger_.Messages(Level::Error);
    if (c.logRule) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find("Unable to download stage logs: the run was interrupted    not saved: the log of prerun "
                               "stage \"setup\" of task T1"),
                std::string::npos)
          << errors[0];
    } else {
      EXPECT_TRUE(errors.empty()) << errors.front();
    }
    EXPECT_FALSE(fs::exists(Logs() / "job-1/tasks/T1/setup"));
    EXPECT_FALSE(fs::exists(fs::path(target_->path()) / ".quorvex" / "result.json"));
  }
}

TEST_F(StageTrackerTest, NoNewsForTheIdleLimitEndsTheTracker) {
  idleLimit_ = 30ms;
  APIStageManager manager(Deps());
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  Running running(manager, ctx, model_);
  EXPECT_FALSE(running.Join());
  // Its summary task still waits for a summary, until the run ends.
  EXPECT_FALSE(running.Settled(0ms));
  cancel();
  EXPECT_TRUE(running.Settled());
}

TEST_F(StageTrackerTest, ADestroyedManagerEndsItsTasks) {
  std::optional<Running> running;
  {
    APIStageManager manager(Deps());
    running.emplace(manager, support::Context::Background(), model_);
    Alert(Start("T9", 1));
    Alert(Stop());
    EXPECT_FALSE(running->Join());
  }
  EXPECT_TRUE(running->Settled(0ms));
}

TEST_F(StageTrackerTest, TheSummaryTaskCompletesASummaryQueuedBeforeTheRunEnds) {
  // The job as the job tracker left it: two failed tasks.
  jobmanager::Job job;
  job.ID = "job-1";
  job.Status = "failed";
  for (const char* id : {"T1", "T2", "T3"}) {
    jobmanager::Task task;
    task.ID = id;
    task.Status = std::string(id) == "T3" ? "passed" : "failed";
    job.Tasks.push_back(task);
  }
  ASSERT_TRUE(jm_.GetFailedTasks(support::Context::Background(), job).ok());
  std::vector<jobmanager::TaskSummary> tasks;
  for (const auto& task : job.Tasks) tasks.push_back(task.ToTaskSummary());
  const jobmanager::JobDetailedSummary full = job.ToJobDetailedSummary("prod", tasks, 0s, 0s, "1m", {});

  APIStageManager manager(Deps());
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  Running running(manager, ctx, model_);
  ASSERT_TRUE(running.summaries()->Send(jobmanager::JobDetailedSummary{}));
  ASSERT_TRUE(running.summaries()->Send(full));
  cancel();
  EXPECT_FALSE(running.Join());
  EXPECT_TRUE(running.Settled());
  const json result = json::parse(ReadAll(fs::path(target_->path()) / ".quorvex" / "result.json"));
  EXPECT_EQ(result["summary"]["failed_tasks"], 2);
  EXPECT_EQ(result["summary"]["total_tasks"], 3);
  EXPECT_EQ(result["summary"]["total_stage_info"], json::object());
}

TEST_F(StageTrackerTest, TheFactoryFollowsTheEventStreamSwitch) {
  global::SSEEnabled = true;
  auto sse = GetStageManager(Deps());
  global::SSEEnabled = false;
  auto polling = GetStageManager(Deps());
  EXPECT_NE(dynamic_cast<SSEStageManager*>(sse.get()), nullptr);
  EXPECT_NE(dynamic_cast<APIStageManager*>(polling.get()), nullptr);
  EXPECT_EQ(polling->CompletedStageCount(), 0);
}

TEST(StageLogNames, FromTheStagesNameAndAttempt) {
  struct Case {
    std::string name;
    int64_t attempt;
    std::string file;
  };
  const Case cases[] = {
      {"Login: valid user", 0, "Login- valid user"},
      {"Login: valid user", 2, "Login- valid user-retry-2"},
      {"a/b\\c", 0, "a-b-c"},
      {"bidi\xe2\x80\xaegol.exe\x1b[2J", 0, "bidi-gol.exe-[2J"},
      {"x!]", 0, "x"},
      {"x!]]]y", 0, "xy"},
      {"x?]", 0, "x-]"},
      {"<a>,*\"q\"", 0, "-a----q-"},
      {"tab\t]here", 0, "tabhere"},
      {std::string(300, 'n'), 0, std::string(255, 'n')},
      // The run's number stays within the file name's 255 bytes.
      {std::string(300, 'n'), 1, std::string(247, 'n') + "-retry-1"},
      {std::string(252, 'n') + "\xc3\xa9\xc3\xa9", 12, std::string(246, 'n') + "-retry-12"},
      // Never inside a character.
      {std::string(243, 'n') + "\xc3\xa9\xc3\xa9", 12, std::string(243, 'n') + "\xc3\xa9-retry-12"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    TaskStage stage;
    stage.Name = c.name;
    stage.RetryNumber = c.attempt;
    auto file = StageLogFileName(stage);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(*file, c.file) << c.name;
  }
  TaskStage scenario;
  scenario.Type = "scenario";
  scenario.Task = "T1";
  scenario.Name = "Login: valid user";
  EXPECT_EQ(*StageLogPath("/t/logs", "job-1", scenario), "/t/logs/job-1/scenarios/Login- valid user");
  scenario.Type = "prerun";
  EXPECT_EQ(*StageLogPath("/t/logs", "job-1", scenario), "/t/logs/job-1/tasks/T1/Login- valid user");
  scenario.Task = "../T1";
  EXPECT_FALSE(StageLogPath("/t/logs", "job-1", scenario).ok());
}

TEST(ExpectedStageCount, OnlyStaticDiscoveryHasAFixedTotal) {
  models::ZentrailYamlConfig model;
  model.TestDiscoveryResult2D = {std::vector<std::string>(7, "t"), std::vector<std::string>(7, "t"),
                                 std::vector<std::string>(6, "t")};
  model.Concurrency = 4;
  model.Pre = {"npm ci"};
  model.Post = {"echo done"};
  EXPECT_EQ(ExpectedStageCount(model), -1);
  model.TestDiscovery["mode"] = support::Value("dynamic");
  EXPECT_EQ(ExpectedStageCount(model), -1);
  model.TestDiscovery["mode"] = support::Value("static");
  // 20 tests, three tasks (fewer rows than the concurrency) of 2 + 1 stages.
  EXPECT_EQ(ExpectedStageCount(model), 29);
  model.Concurrency = 2;
  EXPECT_EQ(ExpectedStageCount(model), 26);
}

TaskStage EventStage(const std::string& id, const std::string& status, const std::string& link,
                     const std::string& type = "scenario") {
  TaskStage stage;
  stage.ID = id;
  stage.Task = "T1";
  stage.Type = type;
  stage.Status = status;
  stage.Name = "stage " + id;
  stage.Link = link;
  stage.GroupNumber = 1;
  return stage;
}

// Event stream: a stage is shown once, at its first report other than
// "in-progress"; later reports are ignored, even one that brings the link.
// The summary takes the job's stages as the service has them at the end.
TEST_F(StageTrackerTest, EventStreamShowsEachStageOnceAndRefreshesTheSummary) {
  testing::DrainEventQueues();
  ASSERT_TRUE(fake_->AddService(json{
      {"jobs",
       {{{"job", {{"id", "job-1"}, {"status", "completed"}, {"Tasks", {{{"id", "T1"}, {"status", "passed"}}}}}}}}},
      {"stages",
       {Stages("T1", {json::array({Stage("s1", "T1", "scenario", "completed", "stage s1", "l1", 1),
                                   Stage("s2", "T1", "scenario", "completed", "stage s2", "l2", 2),
                                   Stage("s3", "T1", "prerun", "passed", "stage s3", "l3", 0)})})}},
      {"logs",
       {Log("s1", "log one")}}}.dump()));
  SSEStageManager manager(Deps());
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  Running running(manager, ctx, model_);
  const auto bg = support::Context::Background();
  // 2.5 s, shown to the nearest whole second, the half away from zero.
  TaskStage s1 = EventStage("s1", "completed", "l1");
  s1.StartedAt = *support::Timestamp::Parse("2024-05-01T10:00:00Z");
  s1.UpdatedAt = *support::Timestamp::Parse("2024-05-01T10:00:02.5Z");
  StageUpdateQueue().Send(bg, EventStage("s1", "in-progress", ""));
  StageUpdateQueue().Send(bg, s1);
  StageUpdateQueue().Send(bg, s1);                                   // reported again
  StageUpdateQueue().Send(bg, EventStage("s2", "completed", ""));    // no link yet
  StageUpdateQueue().Send(bg, EventStage("s2", "completed", "l2"));  // too late: already seen
  ASSERT_TRUE(testing::WaitUntil([&] { return StageUpdateQueue().Channel()->Size() == 0 && LogRequests("s1") == 1; }));
  ASSERT_TRUE(testing::WaitUntil([&] { return StageLines().size() == 1; }));
  jobmanager::JobDetailedSummary full;
  full.ID = "job-1";
  full.Tasks.emplace_back();
  full.Tasks.back().ID = "T1";
  ASSERT_TRUE(running.summaries()->Send(jobmanager::JobDetailedSummary{}));
  ASSERT_TRUE(running.summaries()->Send(full));
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(fs::path(target_->path()) / ".quorvex" / "result.json"); }));
  cancel();
  EXPECT_FALSE(running.Join());
  ASSERT_TRUE(running.Settled());

  EXPECT_EQ(StageLines(), (std::vector<std::string>{"\u2714 [1]  stage s1 (3s)"}));
  EXPECT_EQ(manager.CompletedStageCount(), 1);
  EXPECT_EQ(LogRequests("s2"), 0u);
  EXPECT_EQ(fake_->Requests("GET", "/sentinel/v1.0/stage/job-1/job").size(), 1u);
  const json result = json::parse(ReadAll(fs::path(target_->path()) / ".quorvex" / "result.json"));
  EXPECT_NE(result.dump().find("stage s3"), std::string::npos) << result.dump();  // from the service
}

// An interrupted run sends no summary: the tracker and its summary task end
// with the run's context at once.
TEST_F(StageTrackerTest, EventStreamEndsAtOnceWithTheRun) {
  testing::DrainEventQueues();
  SSEStageManager manager(Deps());
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  Running running(manager, ctx, model_);
  StageUpdateQueue().Send(support::Context::Background(), EventStage("s1", "in-progress", ""));
  ASSERT_TRUE(testing::WaitUntil([&] { return StageUpdateQueue().Channel()->Size() == 0; }));
  const auto start = std::chrono::steady_clock::now();
  cancel();
  EXPECT_FALSE(running.Join());
  EXPECT_TRUE(running.Settled());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Passes every line on to `target`, but holds the thread that logs the first
// line containing `text` until Release: a test can stop a tracker at a
// known point of its loop, with no lock of the tracker held.
class GatedLogger final : public lumber::Wrapper {
 public:
  GatedLogger(lumber::Logger& target, std::string text) : Wrapper(target), text_(std::move(text)) {}

  void Log(Level level, std::string message, const std::source_location& where) override {
    const bool hold = message.find(text_) != std::string::npos;
    Wrapper::Log(level, std::move(message), where);
    if (!hold) return;
    std::unique_lock<std::mutex> lock(mu_);
    if (held_) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }

  // Whether a thread has come to the line, within the usual patience.
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, testing::kWaitPatience, [this] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const std::string text_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

// The run ends as soon as the job's final status comes, which may be before
// the tracker has taken in the stages reported ahead of it: those are still
// shown, in their order, and their logs saved under the names that order
// gives.
TEST_F(StageTrackerTest, EventStreamStagesQueuedWhenTheRunEndsAreStillShownAndSaved) {
  testing::DrainEventQueues();
  const std::vector<std::pair<std::string, std::string>> stages = {{"s1", "Build"}, {"s2", "Build"}, {"s3", "Build_1"},
                                                                   {"s4", "Test"},  {"s5", "Test"},  {"s6", "Report"}};
  json logs = json::array();
  for (const auto& [id, name] : stages) logs.push_back(Log(id, "log of " + id));
  ASSERT_TRUE(fake_->AddService(json{{"logs", logs}}.dump()));
  // The first stage's times end before they start: the tracker warns of it
  // on its own thread, and is held there.
  GatedLogger gate(logger_, "stage Build end before they start");
  SSEStageManager manager(Deps(&gate));
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  Running running(manager, ctx, model_);
  const auto bg = support::Context::Background();
  auto stage = [&](size_t n) {
    TaskStage s = EventStage(stages[n].first, "completed", "l");
    s.Name = stages[n].second;
    if (n == 0) {
      s.StartedAt = *support::Timestamp::Parse("2024-05-01T10:00:02Z");
      s.UpdatedAt = *support::Timestamp::Parse("2024-05-01T10:00:00Z");
    }
    return s;
  };
  ASSERT_TRUE(StageUpdateQueue().Send(bg, stage(0)));
  ASSERT_TRUE(gate.WaitHeld());
  for (size_t n = 1; n < stages.size(); ++n) ASSERT_TRUE(StageUpdateQueue().Send(bg, stage(n)));
  cancel();
  gate.Release();
  EXPECT_FALSE(running.Join());
  ASSERT_TRUE(running.Settled());

  std::vector<std::string> lines;
  for (const auto& [id, name] : stages) lines.push_back("\u2714 [1]  " + name + " (0s)");
  EXPECT_EQ(StageLines(), lines);
  EXPECT_EQ(FilesBelow(Logs() / "job-1" / "scenarios"), (std::map<std::string, std::string>{{"Build", "log of s1"},
                                                                                            {"Build_1", "log of s2"},
                                                                                            {"Build_1_1", "log of s3"},
                                                                                            {"Test", "log of s4"},
                                                                                            {"Test_1", "log of s5"},
                                                                                            {"Report", "log of s6"}}));
  EXPECT_TRUE(logger_.Messages(Level::Error).empty()) << logger_.Messages(Level::Error).front();
  EXPECT_EQ(StageUpdateQueue().Channel()->Size(), 0u);
}

}  // namespace
}  // namespace quorvex::taskstagemanager
