// The event-stream stage tracker: follows the stages from the stage events
// that the event manager puts on StageUpdateQueue, shows each finished stage
// once, starts its log download and counts it. It has no stop alert: it runs
// until the run's context ends or no stage event has come for idleLimit,
// takes in the stages already queued by then (unless the user interrupted),
// then waits for its summary task, which re-reads the job's stages from the
// service before it completes the summary.
#pragma once

#include <map>
#include <string>

#include "pipeline/taskstagemanager/shared_manager.h"
#include "support/result.h"

namespace quorvex::taskstagemanager {

class SSEStageManager final : public taskStageManager {
 public:
  explicit SSEStageManager(Deps deps) : taskStageManager(deps) {}
  ~SSEStageManager() override { StopTasks(); }

  // Always returns no error.
  support::error TrackTaskStage(const support::Context& ctx, support::WaitGroup& wg,
                                const std::shared_ptr<JobModelQueue>& jobModels,
                                const std::shared_ptr<jobmanager::SummaryQueue>& summaries) override;

  // GET <SENTINEL_HOST>/v1.0/stage/<job ID>/job: the stage summaries of the
  // whole job, by task, in the answer's order. ErrResourceNotFound for a 404,
  // the request's or the decoder's error otherwise.
  support::Result<jobmanager::StagesByTask> getStagesFromSentinel(const support::Context& ctx,
                                                                  const std::string& jobID) const;

 protected:
  // The job's stages as the service has them now, else those gathered.
  jobmanager::StagesByTask StagesForSummary(Call& call, const jobmanager::JobDetailedSummary& summary) override;

 private:
  void Follow(Call& call);
};

}  // namespace quorvex::taskstagemanager
