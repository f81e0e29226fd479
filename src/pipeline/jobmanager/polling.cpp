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

}  // namespace

support::Result<Job> jobManager::PollUntilEnd(const support::Context& ctx, const std::string& jobID,
                                              SummaryQueue& summaries, const models::ZentrailYamlConfig& model,
                                              const PollOptions& options, bool& printed) {
  const config::Config& cfg = deps().cfg;
  lumber::Logger& logger = deps().logger;
  const std::string base = global::Endpoint(global::SENTINEL_HOST, cfg.Env).value_or("");
  // The job ID comes from the service: it stays one segment of the path.
  const std::string jobURL = base + "/v1.0/job/" + httpclient::PathSegment(jobID);
  const std::string url = jobURL + (cfg.AddTestIds ? "?include_test_info=true" : "");

  PollTicker ticker(deps().pollInterval);
  // Failed polls over the whole tracking; never refilled.
  int budget = deps().pollBudget;
  JobDetailResponse last;

  for (;;) {
    if (!ticker.Wait(ctx)) return Job{};

    JobDetailResponse answer;
    for (;;) {
      requests::APIResponse resp = deps().requester.SendAPIRequest(ctx, "GET", url, "", {}, cfg.User, cfg.Key);
      if (httpclient::IsAnswerTooLarge(resp.Err)) {
        // Polling again would fetch the same oversized answer again.
        logger.Errorf("%s", resp.Err.Error());
        return support::error(errs::New("ERR::JOB::POL", "Unable to poll for jobs " + resp.Err.Error(), {}, resp.Err));
      }
      PollFailure failure = PollFailure::kNoAnswer;
      support::error cause = resp.Err;
      if (resp.Status == 0) {
        // A poll cut short by the end of the run is no failure of the service.
        if (ctx.Done()) return Job{};
      } else {
        JobDetailResponse fresh;
        if (auto err = support::FromJson(resp.Body, fresh)) {
          failure = PollFailure::kNotJSON;
          cause = err;
        } else if (fresh.Status != "failed") {
          answer = std::move(fresh);
          break;
        } else {
          // A job the service does not know (404) counts as a failed poll
          // too: taken as an answer it would keep the run waiting for ever.
          failure = PollFailure::kFailedAnswer;
        }
      }

      if (budget <= 1) {
        switch (failure) {
          case PollFailure::kNoAnswer: {
            return support::error(errs::ErrHTTPHost(global::SENTINEL_HOST, base, cfg.Env, cause));
          }
          case PollFailure::kFailedAnswer: {
            logger.Debugf("Status code: %d", resp.Status);
            const std::string detail =
                support::Sprintf("Error while fetching job details: %s", support::EscapeControlCharacters(resp.Body));
            logger.Errorf("%s", errs::New("ERR::JOB::DTL", "Job details fetch failed. " + detail,
                                          {support::Sprintf("URL: %s", jobURL)})
                                    .Error());
            return support::error(errs::New("ERR::JOB::DTL", "Job details fetch failed. "));
          }
          case PollFailure::kNotJSON: {
            errs::Err decode = errs::ErrJSONUnmarshal(cause);
            decode.Extras = {"Unable to parse get job response"};
            logger.Errorf("%s", decode.Error());
            return support::error(errs::New("ERR::JOB::POL", "Unable to poll for jobs " + cause.Error(), {}, cause));
          }
        }
      }
      logger.Debugf("Retrying to poll job details");
      // Said on the console too: a run waiting on a service that does not
      // answer must not look like a job that is still running.
      std::string why;
      switch (failure) {
        case PollFailure::kNoAnswer: why = cause.Error(); break;
        // An answer that came but does not decode is told by what is wrong
        // with it, not by its status, which may well be 200.
        case PollFailure::kNotJSON:
          why = "Unable to parse get job response: Unable to unmarshal. " + cause.Error();
          break;
        case PollFailure::kFailedAnswer: why = support::Sprintf("status %d", resp.Status); break;
      }
      logger.Warnf("Unable to poll job details (%s): trying again, %d of %d tries left", why, budget - 1,
                   deps().pollBudget);
      // A not-found job is asked about again at the usual pace.
      if (ctx.WaitFor(resp.Status == 404 ? deps().pollInterval : deps().retryWait)) return Job{};
      --budget;
    }

    Job& received = answer.Data;
    const Job stored = GetJob();
    ReportStatusChange(received, stored.Status, jobID, printed, options.lineStart);

    if (received.Tasks.size() != stored.Tasks.size()) {
      logger.Debugf("New Tasks generated");
      std::set<std::string> known;
      for (const auto& task : stored.Tasks) known.insert(task.ID);
      for (const auto& task : received.Tasks) {
        if (known.count(task.ID)) continue;
        logger.Debugf("Task id: %s", support::EscapeControlCharacters(task.ID));
        if (!options.alerts) continue;
        TaskAlert alert;
        alert.TaskID = task.ID;
        alert.JobID = jobID;
        alert.Type = std::string(kAlertStart);
        alert.TaskNumber = task.GroupNumber;
        alert.StartTime = task.StartTime;
        alert.EndTime = task.EndTime;
        if (!TaskAlertQueue().Send(ctx, std::move(alert))) return Job{};
        logger.Debugf("Sending new task alert to stage manager for taskId: %s",
                      support::EscapeControlCharacters(task.ID));
      }
    }

    StoreJob(received);
    last = std::move(answer);
    if (!DecideTracking(GetJob(), cfg.Verbose).ends) continue;
    return FinishTracking(ctx, jobID, summaries, model, last, options.finish);
  }
}

}  // namespace quorvex::jobmanager
