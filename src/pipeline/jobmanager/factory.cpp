/*
 * Builds the run's job tracker from the given Deps, reading global::SSEEnabled only at the time of
 * the call.
 */
#include "pipeline/jobmanager/factory.h"

#include "pipeline/jobmanager/api_job_manager.h"
#include "pipeline/jobmanager/sse_job_manager.h"

namespace quorvex::jobmanager {

std::unique_ptr<JobManager> GetJobManager(const jobManager::Deps& deps) {
  if (global::SSEEnabled) return std::make_unique<jobSSEManager>(deps);
  return std::make_unique<jobAPIManager>(deps);
}

}  // namespace quorvex::jobmanager
