#include "pipeline/taskstagemanager/api_stage_manager.h"

#include <map>
#include <set>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/client.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "foundation/requests/requests.h"
#include "pipeline/jobmanager/durations.h"
#include "pipeline/jobmanager/queues.h"
#include "support/defer.h"
#include "support/format.h"
#include "support/select.h"
#include "support/strings.h"

namespace quorvex::taskstagemanager {
namespace {

support::error StagePollError(const support::error& cause) {
  return errs::New("ERR::STG::POL", "Unable to poll for task stage. " + cause.Error(), {}, cause);
}

}  // namespace

support::error APIStageManager::TrackTaskStage(const support::Context& ctx, support::WaitGroup& wg,
                                               const std::shared_ptr<JobModelQueue>& jobModels,
                                               const std::shared_ptr<jobmanager::SummaryQueue>& summaries) {
  // The caller's share of the run's wait group is released on every way out.
  support::Defer release([&wg] { wg.Done(); });
  auto model = jobModels->Receive(ctx);
  if (!model) return nullptr;

  // Once the job has ended, the passes go on past the run's end until one
  // whole pass has seen the stages as they ended.
  Call& call = NewCall(ctx, wg, /*finishesLastPass=*/true);
  SetUp(call, *model);
  const std::string sentinelBase = global::Endpoint(global::SENTINEL_HOST, deps().cfg.Env).value_or("");
  QVX_TRY(StartSummaryTask(call, summaries));
  support::error err = Follow(call, sentinelBase);
  MarkStagesFinal(call);
  StopBar(call);
  return err;
}

// What Follow keeps from pass to pass.
struct APIStageManager::FollowState {
  std::vector<jobmanager::TaskAlert> tracked;  // the tasks whose stages each pass asks for
  bool stopSeen = false;                       // the job tracker's stop alert has come
  bool started = false;                        // the progress bar is drawn
  bool passDue = false;                        // a pass has run: the next follows after the pause
  int budget = 0;
  std::map<std::string, size_t> reported;  // task ID -> stages in its latest answer
  std::set<std::string> processed;         // the stages shown
};

support::error APIStageManager::Follow(Call& call, const std::string& sentinelBase) {
  FollowState state;
  state.budget = deps().retryBudget;
  for (;;) {
    std::optional<std::vector<jobmanager::TaskAlert>> alerts = nextAlerts(call.ctx, state.passDue);
    if (!alerts) return nullptr;
    startProgressOnce(call, state);
    TakeAlerts(call, std::move(*alerts), state);
    for (const auto& task : state.tracked) QVX_TRY(followTask(call, sentinelBase, task, state));
    // A whole pass after the job's end has the stages as they ended: the
    // summary may take them now, even while hidden stages keep the passes
    // going.
    if (state.stopSeen) MarkStagesFinal(call);
    if (state.stopSeen && ReportedStages(state) == state.processed.size()) return nullptr;
    state.passDue = true;
  }
}

std::optional<std::vector<jobmanager::TaskAlert>> APIStageManager::nextAlerts(const support::Context& ctx,
                                                                              bool passDue) const {
  std::vector<jobmanager::TaskAlert> alerts;
  bool ended = false;
  support::Select wait;
  wait.Receive(jobmanager::TaskAlertQueue().Channel(), [&](std::optional<jobmanager::TaskAlert> alert) {
    if (alert) alerts.push_back(std::move(*alert));
  });
  wait.Done(ctx, [&] { ended = true; });
  if (passDue) {
    wait.After(deps().passPause, [] {});
  } else {
    wait.After(deps().idleLimit, [&] { ended = true; });
  }
  wait.Wait();
  if (ended) return std::nullopt;
  // Alerts that came together are taken in one pass, in their order.
  while (auto more = jobmanager::TaskAlertQueue().TryReceive()) alerts.push_back(std::move(*more));
  return alerts;
}

void APIStageManager::startProgressOnce(Call& call, FollowState& state) const {
  if (state.started) return;
  std::lock_guard<std::mutex> lock(call.mu);
  deps().th.StartProgress(call.bar.bar, call.bar.done, call.expected);
  state.started = true;
}

void APIStageManager::TakeAlerts(Call& call, std::vector<jobmanager::TaskAlert> alerts, FollowState& state) {
  for (auto& alert : alerts) {
    if (alert.Type.find("Tracking") == std::string::npos) {
      call.jobID = alert.JobID;
      state.tracked.push_back(std::move(alert));
    } else if (alert.Type.find(jobmanager::kAlertStopTrackingStages) != std::string::npos) {
      state.stopSeen = true;
    }
  }
}

support::error APIStageManager::followTask(Call& call, const std::string& sentinelBase,
                                           const jobmanager::TaskAlert& task, FollowState& state) {
  QVX_TRY_ASSIGN(const auto answer, QueryStages(call.ctx, sentinelBase, task.TaskID, state.budget));
  state.reported[task.TaskID] = answer.Data.size();
  {
    std::vector<jobmanager::TaskStageSummary> summaries;
    for (const auto& stage : answer.Data) summaries.push_back(stage.ToTaskStageSummary());
    std::lock_guard<std::mutex> lock(call.mu);
    call.stages[task.TaskID] = std::move(summaries);
  }
  for (const auto& stage : answer.Data) {
    if (state.processed.count(stage.ID) || stage.Link.empty() || !IsStageLogsAvailableStatus(stage.Status) ||
        IsHiddenStageType(stage.Type)) {
      continue;
    }
    const auto took = jobmanager::ServiceSpan(deps().logger, "stage " + stage.Name, stage.StartedAt, stage.UpdatedAt);
    ShowStage(call, stage, task.TaskNumber, took, VisibleStageCount(call));
    state.processed.insert(stage.ID);
  }
  return nullptr;
}

int64_t APIStageManager::VisibleStageCount(Call& call) {
  std::set<std::string> seen;
  std::lock_guard<std::mutex> lock(call.mu);
  for (const auto& [taskID, list] : call.stages) {
    for (const auto& stage : list) {
      if (!IsHiddenStageType(stage.Type)) seen.insert(stage.ID);
    }
  }
  return static_cast<int64_t>(seen.size());
}

size_t APIStageManager::ReportedStages(const FollowState& state) {
  size_t sum = 0;
  for (const auto& [taskID, count] : state.reported) sum += count;
  return sum;
}

support::Result<StageListResponse> APIStageManager::QueryStages(const support::Context& ctx,
                                                                const std::string& sentinelBase,
                                                                const std::string& taskID, int& budget) const {
  const config::Config& cfg = deps().cfg;
  // The task ID comes from the service: it stays one segment of the path.
  const std::string url = sentinelBase + "/v1.0/stage/" + httpclient::PathSegment(taskID);
  if (auto parsed = httpclient::ParseURL(url); !parsed.ok()) return StagePollError(parsed.err());

  for (;;) {
    requests::APIResponse resp = deps().requester.SendAPIRequest(ctx, "GET", url, "", {}, cfg.User, cfg.Key);
    if (resp.Status == 0) {
      if (ctx.Done()) return ctx.Err();
      if (budget <= 1) {
        return support::error(errs::ErrHTTPHost(global::SENTINEL_HOST, sentinelBase, cfg.Env, resp.Err));
      }
    } else if (httpclient::CutOffStatus(resp.Err) > 0) {
      return support::error(errs::ErrIoRead(resp.Err));
    } else {
      // Only a 2xx answer lists the task's stages. A 404 that says "failed"
      // is the service's word for a task without stages yet: none are taken
      // from it. Any other answer is a failed send, whatever its body holds.
      const bool listed = resp.Status >= 200 && resp.Status <= 299;
      const bool noneYet = resp.Status == 404;
      StageListResponse answer;
      support::error err = listed || noneYet ? support::FromServiceJson(resp.Body, answer) : nullptr;
      if (!err && listed && answer.Status != "failed") {
        budget = deps().retryBudget;
        return answer;
      }
      if (!err && noneYet && answer.Status == "failed") {
        budget = deps().retryBudget;
        answer.Data.clear();
        return answer;
      }
      // Answers that cannot be used count like failed sends, so that a
      // service that keeps giving them does not keep the tracker asking.
      if (budget <= 1) {
        return StagePollError(err ? err
                                  : support::Errorf("the service answered %d: %s", resp.Status,
                                                    support::EscapeControlCharacters(resp.Body)));
      }
    }
    deps().logger.Debugf("Retrying to poll stage details");
    --budget;
    if (ctx.WaitFor(deps().retryWait)) return ctx.Err();
  }
}

}  // namespace quorvex::taskstagemanager
