// What both job trackers do around an update and at the job's end: the status
// lines, the end-of-tracking sequence, the final report and the summary
// hand-off to the stage tracker.
#include <chrono>
#include <string>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "pipeline/jobmanager/durations.h"
#include "pipeline/jobmanager/queues.h"
#include "pipeline/jobmanager/shared_manager.h"
#include "pipeline/jobmanager/status_rules.h"
#include "pipeline/jobmanager/summary.h"
#include "support/duration.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::jobmanager {
namespace {

constexpr int kBrightYellowBackground = 103;

// The service's text as the console shows it: escapes in it are shown, not
// obeyed.
std::string Shown(const std::string& text) {
  return support::EscapeControlCharacters(text);
}

// A moment as the report shows it: "2024-05-01 10:20:30.25 +0530 +0530", the
// zone named "UTC" when it is UTC and by its offset otherwise.
std::string TimeText(const support::Timestamp& t) {
  std::string text = t.Format();  // RFC 3339
  const size_t tee = text.find('T');
  if (tee != std::string::npos) text[tee] = ' ';
  if (text.ends_with('Z')) return text.substr(0, text.size() - 1) + " +0000 UTC";
  if (text.size() < 6) return text;
  std::string offset = text.substr(text.size() - 6);  // "+05:30"
  offset.erase(3, 1);
  return text.substr(0, text.size() - 6) + " " + offset + " " + offset;
}

}  // namespace

void jobManager::ReportStatusChange(Job& received, const std::string& storedStatus, const std::string& jobID,
                                    bool& printed, std::string_view lineStart) const {
  if (received.Status == storedStatus) return;
  if (received.Status == "blocked") received.Status = "failed";
  if (!deps_.cfg.Verbose && printed) return;
  const terminal::TerminalHelper& th = deps_.th;
  const std::string id = th.Bold(th.Underline(jobID));
  const std::string badge = th.JobStatus(Shown(received.Status), false);
  const std::string line =
      std::string(lineStart) + (received.Status == "running" ? "Job %s has started %s" : "Job %s has %s");
  deps_.logger.Infof(line, id, badge);
  PrintJobLink(jobID, received.TestType);
  printed = true;
}

Job jobManager::FinishTracking(const support::Context& ctx, const std::string& jobID, SummaryQueue& summaries,
                               const models::ZentrailYamlConfig& model, const JobDetailResponse& last,
                               FinishOptions options) {
  // The final status is known from here on, whatever the end's steps meet.
  ended_.store(true);
  Job job = GetJob();
  if (!announceEnd(ctx, jobID, summaries, job, options.stopAlert)) return Job{};
  deps_.logger.Debugf("\n\nJob status");
  if (job.Status == "blocked") {
    job.Status = "failed";
    StoreJob(job);
  }
  // Measured once, so that a span of the service's that cannot be right is
  // reported once, and the report, the summary and result.json agree.
  const JobDurations durations = MeasureJob(deps_.logger, job);
  if (deps_.cfg.Verbose) printFinalReport(job, durations, model, options.verboseHeading);
  // Waits until the stage tracker has taken the empty summary.
  if (!summaries.Send(fullSummary(job, durations, last), ctx)) return Job{};
  return job;
}

bool jobManager::announceEnd(const support::Context& ctx, const std::string& jobID, SummaryQueue& summaries,
                             const Job& job, bool stopAlert) {
  // The empty summary tells the stage tracker that the job is over, so that
  // its progress bar is gone before anything else is printed.
  if (!summaries.Send(JobDetailedSummary{}, ctx)) return false;
  if (ctx.WaitFor(deps_.endPause)) return false;
  if (DecideTracking(job, deps_.cfg.Verbose).errorLine) {
    deps_.logger.Errorf("%s", errs::New("ERR::JOB::STS", support::Sprintf("Job %s!", Shown(job.Status))).Error());
  }
  if (!stopAlert) return true;
  TaskAlert stop;
  stop.JobID = jobID;
  stop.Type = std::string(kAlertStopTrackingStages);
  return TaskAlertQueue().Send(ctx, stop);
}

void jobManager::printFinalReport(const Job& job, const JobDurations& durations,
                                  const models::ZentrailYamlConfig& model, bool heading) const {
  lumber::Logger& logger = deps_.logger;
  const terminal::TerminalHelper& th = deps_.th;
  if (heading) logger.Infof("\n\nJob status");
  if (!model.JobLabel.empty()) {
    std::string labels = "\n Job Labels:";
    for (const auto& label : model.JobLabel) {
      labels += " " + th.Colored(th.Bold(th.Colored(label, terminal::kBlack)), kBrightYellowBackground) + " ";
    }
    logger.Infof(labels);
  }
  logger.Infof(
      " ID: %s\n Status: %s\n Remark: %s\n OrgID: %s\n Created: %s\n Updated: %s\n global timeout: %d\n"
      " testsuite timeout: %d\n retry on failure: %t\n start time: %s\n end time: %s\n duration: %s",
      Shown(job.ID), th.JobStatus(Shown(job.Status), false), Shown(job.Remark), Shown(job.OrgID),
      TimeText(job.CreatedAt), TimeText(job.UpdateAt), job.GlobalTimeout, job.TestSuiteTimeout, job.RetryOnFailure,
      TimeText(job.StartTime), TimeText(job.EndTime), support::FormatDuration(durations.execution));
  logger.Infof("\n\nTask status\n");
  for (size_t i = 0; i < job.Tasks.size(); ++i) {
    const Task& task = job.Tasks[i];
    logger.Infof(
        " ID: %s\n Status: %s\n Remark: %s\n Created: %s\n Updated: %s\n context: %s\n tunnel name: %s\n os: %s\n"
        " start time: %s\n end time: %s\n duration: %s",
        Shown(task.ID), Shown(task.Status), Shown(task.Remark), TimeText(task.CreatedAt), TimeText(task.UpdateAt),
        Shown(task.Context), Shown(task.TunnelName), Shown(task.OS), TimeText(task.StartTime), TimeText(task.EndTime),
        support::FormatDuration(durations.tasks[i]));
    logger.Infof("\n");
  }
}

JobDetailedSummary jobManager::fullSummary(const Job& job, const JobDurations& durations,
                                           const JobDetailResponse& last) const {
  std::vector<TaskSummary> tasks;
  for (const auto& task : job.Tasks) tasks.push_back(task.ToTaskSummary());
  std::vector<std::string> testIDs;
  if (deps_.cfg.AddTestIds) testIDs = GetTestIds(last.Data.Tasks);
  return job.ToJobDetailedSummary(deps_.cfg.Env, std::move(tasks), durations.cumulative, durations.execution,
                                  last.ExecutionTime, std::move(testIDs));
}

}  // namespace quorvex::jobmanager
