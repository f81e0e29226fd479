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
  StartSummaryTask(call, summaries);
  support::error err = Follow(call, sentinelBase);
  MarkStagesFinal(call);
  StopBar(call);
  return err;
}

support::error APIStageManager::Follow(Call& call, const std::string& sentinelBase) {
  const support::Context& ctx = call.ctx;
  std::vector<jobmanager::TaskAlert> tracked;
  bool stopSeen = false;
  bool started = false;
  bool passDue = false;  // a pass has run: the next follows after the pause
  int budget = deps().retryBudget;
  std::map<std::string, size_t> reported;  // task ID -> stages in its latest answer
  std::set<std::string> processed;

  for (;;) {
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
    if (ended) return nullptr;
    // Alerts that came together are taken in one pass, in their order.
    while (auto more = jobmanager::TaskAlertQueue().TryReceive()) alerts.push_back(std::move(*more));

    if (!started) {
      std::lock_guard<std::mutex> lock(call.mu);
      deps().th.StartProgress(call.bar.bar, call.bar.done, call.expected);
      started = true;
    }
    for (auto& alert : alerts) {
      if (alert.Type.find("Tracking") == std::string::npos) {
        call.jobID = alert.JobID;
        tracked.push_back(std::move(alert));
      } else if (alert.Type.find(jobmanager::kAlertStopTrackingStages) != std::string::npos) {
        stopSeen = true;
      }
    }

    for (const auto& task : tracked) {
      QVX_TRY_ASSIGN(const auto answer, QueryStages(ctx, sentinelBase, task.TaskID, budget));
      reported[task.TaskID] = answer.Data.size();
      {
        std::vector<jobmanager::TaskStageSummary> summaries;
        for (const auto& stage : answer.Data) summaries.push_back(stage.ToTaskStageSummary());
        std::lock_guard<std::mutex> lock(call.mu);
        call.stages[task.TaskID] = std::move(summaries);
      }
      for (const auto& stage : answer.Data) {
        if (processed.count(stage.ID) || stage.Link.empty() || !IsStageLogsAvailableStatus(stage.Status) ||
            IsHiddenStageType(stage.Type)) {
          continue;
        }
        std::set<std::string> seen;
        {
          std::lock_guard<std::mutex> lock(call.mu);
          for (const auto& [taskID, list] : call.stages) {
            for (const auto& s : list) {
              if (!IsHiddenStageType(s.Type)) seen.insert(s.ID);
            }
          }
        }
        ShowStage(call, stage, task.TaskNumber, stage.UpdatedAt - stage.StartedAt, static_cast<int64_t>(seen.size()));
        processed.insert(stage.ID);
      }
    }

    // A whole pass after the job's end has the stages as they ended: the
    // summary may take them now, even while hidden stages keep the passes
    // going.
    if (stopSeen) MarkStagesFinal(call);
    size_t reportedSum = 0;
    for (const auto& [taskID, count] : reported) reportedSum += count;
    if (stopSeen && reportedSum == processed.size()) return nullptr;
    passDue = true;
  }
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
      StageListResponse answer;
      support::error err = support::FromJson(resp.Body, answer);
      if (!err && (answer.Status != "failed" || resp.Status == 404)) {
        budget = deps().retryBudget;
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
