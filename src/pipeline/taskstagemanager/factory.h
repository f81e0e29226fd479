// The stage manager of a run, chosen once: the event-stream tracker when the
// event-stream mode (global::SSEEnabled) is on, else the polling tracker.
#pragma once

#include <memory>

#include "pipeline/taskstagemanager/shared_manager.h"

namespace quorvex::taskstagemanager {

std::unique_ptr<StageManager> GetStageManager(const taskStageManager::Deps& deps);

}  // namespace quorvex::taskstagemanager
