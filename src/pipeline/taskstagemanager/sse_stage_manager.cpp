#include "pipeline/taskstagemanager/sse_stage_manager.h"

namespace quorvex::taskstagemanager {

support::error SSEStageManager::TrackTaskStage(const support::Context&, support::WaitGroup& wg,
                                               const std::shared_ptr<JobModelQueue>&,
                                               const std::shared_ptr<jobmanager::SummaryQueue>&) {
  wg.Done();
  return support::New("following stages by the event stream is not available in this build");
}

}  // namespace quorvex::taskstagemanager
