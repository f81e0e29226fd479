#include "pipeline/taskstagemanager/sse_stage_manager.h"

#include <optional>
#include <set>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/requests/requests.h"
#include "pipeline/jobmanager/durations.h"
#include "pipeline/taskstagemanager/queues.h"
#include "support/select.h"
#include "support/wait_group.h"

namespace quorvex::taskstagemanager {
namespace {

// The event stream's stage lines show whole seconds, halves up (a span is
// never negative), the polling tracker the duration exactly. The largest
// spans stay within what a duration holds.
std::chrono::nanoseconds WholeSeconds(std::chrono::nanoseconds d) {
  using std::chrono::seconds;
  const seconds down = std::chrono::floor<seconds>(d);
  const bool up = d - down >= std::chrono::milliseconds(500);
  return up && down < std::chrono::floor<seconds>(std::chrono::nanoseconds::max()) ? down + seconds(1) : down;
}

}  // namespace

support::error SSEStageManager::TrackTaskStage(const support::Context& ctx, support::WaitGroup& wg,
                                               const std::shared_ptr<JobModelQueue>& jobModels,
                                               const std::shared_ptr<jobmanager::SummaryQueue>& summaries) {
  auto model = jobModels->Receive(ctx);
  if (!model) {
    wg.Done();
    return nullptr;
  }
  Call& call = NewCall(ctx, wg, /*finishesLastPass=*/false);
  SetUp(call, *model);
  support::WaitGroup summaryTask;
  if (auto err = StartSummaryTask(call, summaries, &summaryTask)) {
    StopBar(call);
    wg.Done();
    return err;
  }
  Follow(call);
  MarkStagesFinal(call);
  StopBar(call);
  // The summary task ends with the run's context too, so this wait ends.
  summaryTask.Wait();
  wg.Done();
  return nullptr;
}

void SSEStageManager::Follow(Call& call) {
  std::set<std::string> seen;   // stages taken in with a status other than "in-progress"
  std::set<std::string> shown;  // stages shown (and downloaded)
  int64_t seenCounter = 0;
  bool started = false;

  bool ended = false;
  for (;;) {
    std::optional<TaskStage> stage;
    if (ended) {
      // The run ends as soon as the job's final status comes, which may be
      // before this loop has taken in the stages reported ahead of it: those
      // already queued are still shown and their logs fetched, unless the
      // downloads have been stopped (the user interrupted).
      if (call.downloads.Done()) return;
      stage = StageUpdateQueue().TryReceive();
      if (!stage) return;
    } else {
      support::Select wait;
      wait.Receive(StageUpdateQueue().Channel(), [&](std::optional<TaskStage> s) { stage = std::move(s); });
      wait.Done(call.ctx, [&] { ended = true; });
      wait.After(deps().idleLimit, [&] { ended = true; });
      wait.Wait();
      if (!stage) continue;
    }

    if (!started) {
      std::lock_guard<std::mutex> lock(call.mu);
      deps().th.StartProgress(call.bar.bar, call.bar.done, call.expected);
      started = true;
    }
    if (stage->Status == "in-progress") {
      // A stage of a kind the count does not know adds to a known total.
      if (stageTypeOffset(stage->Type) < 0) {
        std::lock_guard<std::mutex> lock(call.mu);
        if (call.expected >= 0) ++call.expected;
      }
      continue;
    }
    // Only the first report of a stage counts: the service's later reports,
    // and those the catch-ups read again, are ignored.
    if (!seen.insert(stage->ID).second) continue;
    ++seenCounter;
    {
      std::lock_guard<std::mutex> lock(call.mu);
      call.stages[stage->Task].push_back(stage->ToTaskStageSummary());
    }
    if (shown.count(stage->ID) || stage->Link.empty() || !IsStageLogsAvailableStatus(stage->Status) ||
        IsHiddenStageType(stage->Type)) {
      continue;
    }
    const auto took =
        jobmanager::ServiceSpan(deps().logger, "stage " + stage->Name, stage->StartedAt, stage->UpdatedAt);
    ShowStage(call, *stage, stage->GroupNumber, WholeSeconds(took), seenCounter);
    shown.insert(stage->ID);
  }
}

jobmanager::StagesByTask SSEStageManager::StagesForSummary(Call& call, const jobmanager::JobDetailedSummary& summary) {
  // Not bound to the run: a summary that has come is completed even when
  // the run ends meanwhile, but the read is bounded.
  auto [ctx, cancel] = support::WithTimeout(support::Context::Background(), deps().refreshLimit);
  if (auto fetched = getStagesFromSentinel(ctx, summary.ID); fetched.ok()) {
    std::lock_guard<std::mutex> lock(call.mu);
    call.stages = *fetched;
    return std::move(*fetched);
  }
  std::lock_guard<std::mutex> lock(call.mu);
  return call.stages;
}

support::Result<jobmanager::StagesByTask> SSEStageManager::getStagesFromSentinel(const support::Context& ctx,
                                                                                 const std::string& jobID) const {
  const config::Config& cfg = deps().cfg;
  const std::string base = global::Endpoint(global::SENTINEL_HOST, cfg.Env).value_or("");
  // The job ID comes from the service: it stays one segment of the path.
  const std::string url = base + "/v1.0/stage/" + httpclient::PathSegment(jobID) + "/job";
  requests::APIResponse resp = deps().requester.SendAPIRequest(ctx, "GET", url, "", {}, cfg.User, cfg.Key);
  if (resp.Err) {
    if (resp.Status == 404) return errs::ErrResourceNotFound;
    return resp.Err;
  }
  StageListResponse answer;
  QVX_TRY(support::FromServiceJson(resp.Body, answer));
  jobmanager::StagesByTask stages;
  for (const auto& stage : answer.Data) stages[stage.Task].push_back(stage.ToTaskStageSummary());
  return stages;
}

}  // namespace quorvex::taskstagemanager
