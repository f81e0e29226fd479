/*
 * Tracks the job by polling: Track hands everything to the shared PollUntilEnd with alerts and a
 * verbose finishing heading, and ignores whatever PollUntilEnd leaves in printed.
 */
#include "pipeline/jobmanager/api_job_manager.h"

namespace quorvex::jobmanager {

support::Result<Job> jobAPIManager::Track(const support::Context& ctx, const std::string& jobID,
                                          const std::shared_ptr<SummaryQueue>& summaries,
                                          const models::ZentrailYamlConfig& model) {
  bool printed = false;
  return PollUntilEnd(ctx, jobID, *summaries, model,
                      {.alerts = true, .lineStart = "", .finish = {.stopAlert = true, .verboseHeading = true}},
                      printed);
}

}  // namespace quorvex::jobmanager
