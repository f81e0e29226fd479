// The poll loop of the polling job tracker, which the event-stream tracker
// also falls back to when the event stream has been given up.
#include "pipeline/jobmanager/shared_manager.h"

#include <set>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/client.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "foundation/requests/requests.h"
#include "pipeline/jobmanager/poll_ticker.h"
#include "pipeline/jobmanager/queues.h"
#include "pipeline/jobmanager/status_rules.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::jobmanager {
namespace {

// Why a poll could not be used, and the error it ends the tracking with once
// the budget is spent.
enum class PollFailure { kNoAnswer, kFailedAnswer, kNotJSON };

// One poll: the job's details, or why they could not be used.
struct Poll {
  std::optional<JobDetailResponse> answer;
  PollFailure failure = PollFailure::kNoAnswer;
  support::error cause;
  int status = 0;
  std::string body;
};

// The job's addresses on the sentinel service.
struct JobURLs {
  std::string base;  // the service's own
  std::string job;   // the job's
  std::string poll;  // what each poll asks for
};

JobURLs JobURLsOf(const config::Config& cfg, const std::string& jobID) {
  JobURLs urls;
  urls.base = global::Endpoint(global::SENTINEL_HOST, cfg.Env).value_or("");
  // The job ID comes from the service: it stays one segment of the path.
  urls.job = urls.base + "/v1.0/job/" + httpclient::PathSegment(jobID);
  urls.poll = urls.job + (cfg.AddTestIds ? "?include_test_info=true" : "");
  return urls;
}

Poll ReadPoll(requests::APIResponse resp) {
  Poll poll{.answer = std::nullopt,
            .failure = PollFailure::kNoAnswer,
            .cause = resp.Err,
            .status = resp.Status,
            .body = std::move(resp.Body)};
  if (poll.status == 0) return poll;
  // Only a 2xx answer is the job's record: any other is a failed poll,
  // whatever its body holds, so that a gateway's or a refusal's body never
  // passes for the job's status.
  if (poll.status < 200 || poll.status > 299) {
    poll.failure = PollFailure::kFailedAnswer;
    return poll;
  }
  JobDetailResponse fresh;
  if (auto err = support::FromServiceJson(poll.body, fresh)) {
    poll.failure = PollFailure::kNotJSON;
    poll.cause = err;
  } else if (fresh.Status != "failed") {
    poll.answer = std::move(fresh);
  } else {
    // A job whose record says it failed to be read counts as a failed poll
    // too: taken as an answer it would keep the run waiting for ever.
    poll.failure = PollFailure::kFailedAnswer;
  }
  return poll;
}

// The error that ends the tracking once failed polls have spent the budget.
support::error BudgetSpent(lumber::Logger& logger, const config::Config& cfg, const Poll& poll, const JobURLs& urls) {
  switch (poll.failure) {
    case PollFailure::kNoAnswer:
      return support::error(errs::ErrHTTPHost(global::SENTINEL_HOST, urls.base, cfg.Env, poll.cause));
    case PollFailure::kFailedAnswer: {
      logger.Debugf("Status code: %d", poll.status);
      const std::string detail =
          support::Sprintf("Error while fetching job details: %s", support::EscapeControlCharacters(poll.body));
      logger.Errorf("%s", errs::New("ERR::JOB::DTL", "Job details fetch failed. " + detail,
                                    {support::Sprintf("URL: %s", urls.job)})
                              .Error());
      return support::error(errs::New("ERR::JOB::DTL", "Job details fetch failed. "));
    }
    case PollFailure::kNotJSON: break;
  }
  errs::Err decode = errs::ErrJSONUnmarshal(poll.cause);
  decode.Extras = {"Unable to parse get job response"};
  logger.Errorf("%s", decode.Error());
  return support::error(errs::New("ERR::JOB::POL", "Unable to poll for jobs " + poll.cause.Error(), {}, poll.cause));
}

// Why a poll failed, as the warning before the next one says it.
std::string RetryReason(const Poll& poll) {
  switch (poll.failure) {
    case PollFailure::kNoAnswer: return poll.cause.Error();
    // An answer that came but does not decode is told by what is wrong with
    // it, not by its status, which may well be 200.
    case PollFailure::kNotJSON: return "Unable to parse get job response: Unable to unmarshal. " + poll.cause.Error();
    case PollFailure::kFailedAnswer: break;
  }
  return support::Sprintf("status %d", poll.status);
}

// Asks for the job until an answer comes: none when the run ended first, an
// error once `budget` (failed polls over the whole tracking) is spent.
support::Result<std::optional<JobDetailResponse>> FetchJob(const jobManager::Deps& deps, const support::Context& ctx,
                                                           const JobURLs& urls, int& budget) {
  const config::Config& cfg = deps.cfg;
  for (;;) {
    requests::APIResponse resp = deps.requester.SendAPIRequest(ctx, "GET", urls.poll, "", {}, cfg.User, cfg.Key);
    if (httpclient::IsAnswerTooLarge(resp.Err)) {
      // Polling again would fetch the same oversized answer again.
      deps.logger.Errorf("%s", resp.Err.Error());
      return support::error(errs::New("ERR::JOB::POL", "Unable to poll for jobs " + resp.Err.Error(), {}, resp.Err));
    }
    // A poll cut short by the end of the run is no failure of the service.
    if (resp.Status == 0 && ctx.Done()) return std::optional<JobDetailResponse>();
    // A failure that no poll can cure (a host that is no URL) ends the
    // tracking at once, rather than after every try of the budget.
    if (resp.Status == 0 && httpclient::IsPermanentFailure(resp.Err)) {
      return support::error(errs::ErrHTTPHost(global::SENTINEL_HOST, urls.base, cfg.Env, resp.Err));
    }
    Poll poll = ReadPoll(std::move(resp));
    if (poll.answer) return std::move(poll.answer);
    if (budget <= 1) return BudgetSpent(deps.logger, cfg, poll, urls);
    deps.logger.Debugf("Retrying to poll job details");
    // Said on the console too: a run waiting on a service that does not
    // answer must not look like a job that is still running.
    deps.logger.Warnf("Unable to poll job details (%s): trying again, %d of %d tries left", RetryReason(poll),
                      budget - 1, deps.pollBudget);
    // A not-found job is asked about again at the usual pace.
    if (ctx.WaitFor(poll.status == 404 ? deps.pollInterval : deps.retryWait)) return std::optional<JobDetailResponse>();
    --budget;
  }
}

// Logs the tasks of `received` that `stored` does not hold and, with
// `alerts`, sends the stage tracker a start alert for each. False when the
// run ended before an alert was taken.
bool AnnounceNewTasks(const support::Context& ctx, lumber::Logger& logger, const std::string& jobID, const Job& stored,
                      const Job& received, bool alerts) {
  if (received.Tasks.size() == stored.Tasks.size()) return true;
  logger.Debugf("New Tasks generated");
  std::set<std::string> known;
  for (const auto& task : stored.Tasks) known.insert(task.ID);
  for (const auto& task : received.Tasks) {
    if (known.count(task.ID)) continue;
    logger.Debugf("Task id: %s", support::EscapeControlCharacters(task.ID));
    if (!alerts) continue;
    TaskAlert alert;
    alert.TaskID = task.ID;
    alert.JobID = jobID;
    alert.Type = std::string(kAlertStart);
    alert.TaskNumber = task.GroupNumber;
    alert.StartTime = task.StartTime;
    alert.EndTime = task.EndTime;
    if (!TaskAlertQueue().Send(ctx, std::move(alert))) return false;
    logger.Debugf("Sending new task alert to stage manager for taskId: %s", support::EscapeControlCharacters(task.ID));
  }
  return true;
}

}  // namespace

support::Result<Job> jobManager::PollUntilEnd(const support::Context& ctx, const std::string& jobID,
                                              SummaryQueue& summaries, const models::ZentrailYamlConfig& model,
                                              const PollOptions& options, bool& printed) {
  const JobURLs urls = JobURLsOf(deps().cfg, jobID);
  PollTicker ticker(deps().pollInterval);
  // Failed polls over the whole tracking; never refilled.
  int budget = deps().pollBudget;
  for (;;) {
    if (!ticker.Wait(ctx)) return Job{};
    QVX_TRY_ASSIGN(std::optional<JobDetailResponse> answer, FetchJob(deps(), ctx, urls, budget));
    if (!answer) return Job{};
    Job& received = answer->Data;
    const Job stored = GetJob();
    ReportStatusChange(received, stored.Status, jobID, printed, options.lineStart);
    if (!AnnounceNewTasks(ctx, deps().logger, jobID, stored, received, options.alerts)) return Job{};
    StoreJob(received);
    if (!DecideTracking(GetJob(), deps().cfg.Verbose).ends) continue;
    return FinishTracking(ctx, jobID, summaries, model, *answer, options.finish);
  }
}

}  // namespace quorvex::jobmanager
