// The event-stream stage tracker: follows the stages from the stage events
// that the event manager puts on StageUpdateQueue.
#pragma once

#include "pipeline/taskstagemanager/shared_manager.h"

namespace quorvex::taskstagemanager {

class SSEStageManager final : public taskStageManager {
 public:
  explicit SSEStageManager(Deps deps) : taskStageManager(deps) {}
  ~SSEStageManager() override { StopTasks(); }

  support::error TrackTaskStage(const support::Context& ctx, support::WaitGroup& wg,
                                const std::shared_ptr<JobModelQueue>& jobModels,
                                const std::shared_ptr<jobmanager::SummaryQueue>& summaries) override;
};

}  // namespace quorvex::taskstagemanager
