// The job manager of a run, chosen once: the event-stream tracker when the
// event-stream mode (global::SSEEnabled) is on, else the polling tracker.
#pragma once

#include <memory>

#include "pipeline/jobmanager/shared_manager.h"

namespace quorvex::jobmanager {

std::unique_ptr<JobManager> GetJobManager(const jobManager::Deps& deps);

}  // namespace quorvex::jobmanager
