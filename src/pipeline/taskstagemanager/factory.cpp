/*
 * Builds the run's stage tracker, choosing its kind from the process-wide event-stream flag; the
 * caller owns the returned manager.
 */
#include "pipeline/taskstagemanager/factory.h"

#include "foundation/global/global.h"
#include "pipeline/taskstagemanager/api_stage_manager.h"
#include "pipeline/taskstagemanager/sse_stage_manager.h"

namespace quorvex::taskstagemanager {

std::unique_ptr<StageManager> GetStageManager(const taskStageManager::Deps& deps) {
  // The flag is read on each call, so a manager already built keeps its kind.
  if (global::SSEEnabled) return std::make_unique<SSEStageManager>(deps);
  return std::make_unique<APIStageManager>(deps);
}

}  // namespace quorvex::taskstagemanager
