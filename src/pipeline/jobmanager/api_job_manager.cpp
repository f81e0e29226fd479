#include "pipeline/jobmanager/api_job_manager.h"

namespace quorvex::jobmanager {

support::Result<Job> jobAPIManager::Track(const support::Context&, const std::string&,
                                          const std::shared_ptr<SummaryQueue>&, const models::ZentrailYamlConfig&) {
  return support::error(support::New("following a job by polling is not available in this build"));
}

}  // namespace quorvex::jobmanager
