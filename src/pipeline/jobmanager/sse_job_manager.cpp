/*
 * Follows a job from the service's event queues; on each wake-up the checks run in order: the
 * run's end, the stream given up for this job, a task list, then a job update. Task lists only
 * record and log new task IDs. A job update may be swapped for the sentinel service's full detail.
 * It is reported when its status changed, stored, and checked against the status rules, which
 * decide whether FinishTracking closes the tracking.
 */
#include "pipeline/jobmanager/sse_job_manager.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "foundation/requests/requests.h"
#include "pipeline/jobmanager/queues.h"
#include "pipeline/jobmanager/status_rules.h"
#include "support/select.h"
#include "support/strings.h"

namespace quorvex::jobmanager {
namespace {

// Exact, case-sensitive match against the listed statuses; any other status, the empty one
// included, keeps the event's own job.
bool FetchesDetail(std::string_view status) {
  return std::find(DetailFetchStatuses.begin(), DetailFetchStatuses.end(), status) != DetailFetchStatuses.end();
}

}  // namespace

support::Result<JobDetailResponse> jobSSEManager::getJobDetailsFromAPI(const support::Context& ctx,
                                                                       const std::string& jobID,
                                                                       const std::string& base) {
  const config::Config& cfg = deps().cfg;
  // The job ID comes from the service: it stays one segment of the path.
  std::string url = base + "/v1.0/job/" + httpclient::PathSegment(jobID);
  if (cfg.AddTestIds) url += "?include_test_info=true";
  requests::APIResponse resp = deps().requester.SendAPIRequest(ctx, "GET", url, "", {}, cfg.User, cfg.Key);
  if (resp.Err) {
    // The 404 mapping applies only when the requester reported an error; a 404 without one goes on
    // to the decoder.
    if (resp.Status == 404) return errs::ErrResourceNotFound;
    return resp.Err;
  }
  JobDetailResponse answer;
  QVX_TRY(support::FromServiceJson(resp.Body, answer));
  return answer;
}

support::Result<Job> jobSSEManager::Track(const support::Context& ctx, const std::string& jobID,
                                          const std::shared_ptr<SummaryQueue>& summaries,
                                          const models::ZentrailYamlConfig& model) {
  const config::Config& cfg = deps().cfg;
  lumber::Logger& logger = deps().logger;
  // An environment without a sentinel endpoint gives an empty base, so detail requests go to a
  // bare "/v1.0/job/..." path.
  const std::string base = global::Endpoint(global::SENTINEL_HOST, cfg.Env).value_or("");
  bool printed = false;
  JobDetailResponse last;

  for (;;) {
    std::optional<std::vector<Task>> tasks;
    std::optional<Job> received;
    bool givenUp = false;
    bool ended = false;
    support::Select wait;
    wait.Done(ctx, [&] { ended = true; });
    wait.Receive(TaskListQueue().Channel(), [&](std::optional<std::vector<Task>> t) { tasks = std::move(t); });
    wait.Receive(JobUpdateQueue().Channel(), [&](std::optional<Job> j) { received = std::move(j); });
    // A given-up notice for another job leaves givenUp false and, with nothing else received,
    // falls through to the continue below.
    wait.Receive(StreamGivenUpQueue().Channel(), [&](std::optional<std::string> id) { givenUp = id == jobID; });
    wait.Wait();
    if (ended) return Job{};

    if (givenUp) {
      // No more events will come: the job is followed as the polling
      // tracker does, from the state known so far.
      return PollUntilEnd(ctx, jobID, *summaries, model,
                          {.alerts = false, .lineStart = "\n", .finish = {.stopAlert = false, .verboseHeading = false}},
                          printed);
    }

    if (tasks) {
      for (const auto& task : *tasks) {
        if (TaskMap.count(task.ID)) continue;
        logger.Debugf("Task id: %s", support::EscapeControlCharacters(task.ID));
        TaskMap[task.ID] = true;
      }
      continue;
    }
    if (!received) continue;

    Job job = std::move(*received);
    // Cleared on every update, so FinishTracking only sees detail fetched for the update that
    // ended the tracking; an event job or a failed fetch leaves it empty.
    last = JobDetailResponse{};
    if (FetchesDetail(job.Status)) {
      // A failed fetch leaves the event's own job in use.
      if (auto answer = getJobDetailsFromAPI(ctx, jobID, base); answer.ok()) {
        job = answer->Data;
        last = std::move(*answer);
      }
    }
    // Done before the comparison, so a "blocked" arriving over a stored "failed" counts as no
    // change and prints nothing.
    if (job.Status == "blocked") job.Status = "failed";
    // GetJob() here still holds the previous update's job, because StoreJob comes after.
    ReportStatusChange(job, GetJob().Status, jobID, printed, "\n");
    StoreJob(job);
    if (!DecideTracking(GetJob(), cfg.Verbose).ends) continue;
    // No stop alert is sent, because that alert is meant for the polling stage tracker.
    return FinishTracking(ctx, jobID, *summaries, model, last, {.stopAlert = false, .verboseHeading = false});
  }
}

}  // namespace quorvex::jobmanager
