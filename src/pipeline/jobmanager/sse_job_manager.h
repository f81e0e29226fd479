// The event-stream job tracker: follows the job from the service's events,
// which the event manager puts on TaskListQueue and JobUpdateQueue, and asks
// the sentinel service for the whole job only when an event carries a status
// of DetailFetchStatuses. When the event manager gives the stream up, it
// follows the job by polling, as the polling tracker does.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "pipeline/jobmanager/shared_manager.h"

namespace quorvex::jobmanager {

// The statuses for which the tracker fetches the job's detail. "passed",
// "stopped" and "error" are not among them: a job that ends so ends with the
// event's own thin job.
inline constexpr std::array<std::string_view, 8> DetailFetchStatuses = {
    "completed", "failed", "aborted", "timeout", "blocked", "skipped", "ostrel_error", "ignored"};

class jobSSEManager final : public jobManager {
 public:
  explicit jobSSEManager(Deps deps) : jobManager(deps) {}

  // Returns the final job once the status rules end the tracking (after
  // both summaries have gone to `summaries`), or an empty job when `ctx`
  // ends first; no errors of its own, except those of the polling that
  // follows a stream given up.
  support::Result<Job> Track(const support::Context& ctx, const std::string& jobID,
                             const std::shared_ptr<SummaryQueue>& summaries,
                             const models::ZentrailYamlConfig& model) override;

  // GET <base>/v1.0/job/<job ID> (with "?include_test_info=true" when test
  // IDs are asked for) with the account's basic authentication;
  // ErrResourceNotFound for a 404, the request's or the decoder's error
  // otherwise.
  support::Result<JobDetailResponse> getJobDetailsFromAPI(const support::Context& ctx, const std::string& jobID,
                                                          const std::string& base);

 private:
  std::map<std::string, bool> TaskMap;  // IDs of the tasks already seen
};

}  // namespace quorvex::jobmanager
