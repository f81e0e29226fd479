// The set-up the job, stage and event trackers' tests share: the fake service
// with the account "u"/"k" as the environment "prod", a configuration with
// that account, a recording logger, quick clients and the requester over
// them, a job model, and CI set so that nothing is styled. JobTrackerTest
// adds what both job trackers need: a plain terminal, their quick waits and
// one tracking of "job-1" with what it handed on.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/account_config.h"
#include "common/quick_clients.h"
#include "common/recording_logger.h"
#include "common/scoped_env.h"
#include "foundation/config/config.h"
#include "foundation/lumber/lumber.h"
#include "foundation/requests/requests.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "pipeline/jobmanager/links.h"
#include "pipeline/jobmanager/queues.h"
#include "pipeline/jobmanager/shared_manager.h"
#include "pipeline/taskstagemanager/queues.h"
#include "pipeline/tracking_test_support.h"

namespace quorvex::testing {

// The job "job-1" reported in these states, one per read, the last repeating.
inline std::string Timeline(const std::vector<nlohmann::json>& states, const std::string& executionTime = "2m") {
  nlohmann::json job = {{"job", states.front()}, {"execution_time", executionTime}, {"then", nlohmann::json::array()}};
  for (size_t i = 1; i < states.size(); ++i) job["then"].push_back(states[i]);
  return nlohmann::json{{"jobs", {job}}}.dump();
}

// Empties the process-wide queues the event stream fills.
inline void DrainEventQueues() {
  while (jobmanager::TaskListQueue().TryReceive()) {}
  while (jobmanager::JobUpdateQueue().TryReceive()) {}
  while (jobmanager::StreamGivenUpQueue().TryReceive()) {}
  while (taskstagemanager::StageUpdateQueue().TryReceive()) {}
}

class TrackerTest : public TrackerServiceSuite {
 protected:
  // The fake and the alert queue as a test starts with them, for the next
  // case of a table: an alert the last case left (a stop that came after its
  // tracker had given up) would end the next tracker before its start.
  static bool ResetService() {
    DrainAlerts();
    return fake_->Reset() && fake_->AddService(kAccountUK);
  }

  // Has the fake answer GET requests for `path` (a pattern) with `answer`
  // every time.
  static bool AnswerGet(const std::string& path, const std::string& answer) {
    return fake_->AddRules(R"({"method": "GET", "path": ")" + path + R"(", "response": )" + answer + "}");
  }
  // Has the fake answer GET requests for `path` with the list `answers`, in
  // turn.
  static bool AnswerGetInTurn(const std::string& path, const std::string& answers) {
    return fake_->AddRules(R"({"method": "GET", "path": ")" + path + R"(", "responses": )" + answers + "}");
  }

  ScopedEnv ci_{"CI", "true"};
  config::Config cfg_ = testing::AccountConfig();
  testing::RecordingLogger logger_;
  QuickClients clients_;
  requests::HTTPRequester requester_{{.clients = clients_}};
  models::ZentrailYamlConfig model_;
};

class JobTrackerTest : public TrackerTest {
 protected:
  // A job tracker's dependencies with waits short enough for a test.
  jobmanager::jobManager::Deps Deps(std::chrono::milliseconds pollInterval = std::chrono::milliseconds(1),
                                    int pollBudget = 50) {
    using std::chrono::milliseconds;
    return {.cfg = cfg_,
            .logger = logger_,
            .th = th_,
            .requester = requester_,
            .pollInterval = pollInterval,
            .retryWait = milliseconds(1),
            .pollBudget = pollBudget,
            .endPause = milliseconds(1)};
  }

  struct Outcome {
    support::Result<jobmanager::Job> job = jobmanager::Job{};
    std::vector<jobmanager::JobDetailedSummary> summaries;
    std::vector<jobmanager::TaskAlert> alerts;
    std::chrono::steady_clock::duration took{};
  };

  // Tracks "job-1" with `manager`, the summaries read as the stage tracker
  // would; what came back, what was handed on and how long it took.
  Outcome TrackWith(jobmanager::jobManager& manager, const support::Context& ctx = support::Context::Background()) {
    SummaryReader reader;
    Outcome out;
    const auto start = std::chrono::steady_clock::now();
    out.job = manager.Track(ctx, "job-1", reader.queue(), model_);
    out.took = std::chrono::steady_clock::now() - start;
    out.summaries = reader.Finish();
    out.alerts = DrainAlerts();
    return out;
  }

  // The requests for the detail of "job-1".
  static size_t Fetches() { return fake_->Requests("GET", "/sentinel/v1.0/job/job-1").size(); }

  static std::string Link() { return "Job Link: " + jobmanager::JobLink("prod", "job-1") + "\n"; }

  terminal::TerminalHelper th_;
};

}  // namespace quorvex::testing
