// The last phase of a run: the job is followed to its end, its outcome
// becomes the run's result, the downloads and the local tear-down commands
// run, and the run's context ends.
#include <algorithm>
#include <array>
#include <thread>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "pipeline/core/job_result.h"
#include "pipeline/core/pipeline.h"
#include "support/select.h"
#include "support/strings.h"

namespace quorvex::core {
namespace {

// The job statuses after which artifacts may be downloaded; kReportStatuses is the narrower set
// after which a report may be downloaded.
constexpr std::array<std::string_view, 9> kArtifactStatuses = {"error",   "failed",  "passed",  "skipped",  "stopped",
                                                               "timeout", "aborted", "ignored", "completed"};
constexpr std::array<std::string_view, 6> kReportStatuses = {"failed",  "passed",  "ignored",
                                                             "skipped", "timeout", "completed"};

template <size_t N>
bool OneOf(const std::array<std::string_view, N>& set, const std::string& status) {
  return std::find(set.begin(), set.end(), status) != set.end();
}

// Each task of `tasks` with its remark, one line each.
void LogTasks(lumber::Logger& log, const jobmanager::TaskInfo& tasks, const char* line) {
  // Each remark is paired with its task by index, and a task with no remark gets an empty one.
  // Both are escaped before they are printed.
  for (size_t i = 0; i < tasks.Tasks.size(); ++i) {
    log.Infof(line, support::EscapeControlCharacters(tasks.Tasks[i]),
              support::EscapeControlCharacters(i < tasks.RemarkTask.size() ? tasks.RemarkTask[i] : ""));
  }
}

}  // namespace

// The order is: follow the job, turn its status and task lists into the result, download, run the
// afterAll commands, stop the tunnels, finish, then wait. An error from following the job or
// listing its tasks returns at once, skipping everything after it. With NoTrackJob the result
// stays empty.
support::error Pipeline::trackToEnd(const std::shared_ptr<JobModelQueue>& jobModels,
                                    const std::shared_ptr<SummaryQueue>& summaries) {
  // The job's link is printed once, by Start's return, on every way out.
  support::error result;
  if (deps_.cfg.NoTrackJob) {
    deps_.logger.Debugf("Job progress won't be tracked as no-track flag is set true");
  } else {
    QVX_TRY(followJob(jobModels, summaries));
    QVX_TRY_ASSIGN(const UnsuccessfulTasks tasks, listUnsuccessfulTasks());
    result = JobResult(updatedJob_.Status, tasks.failed, tasks.errored);
  }
  downloads();
  runAfterAllCommands();
  // Asked before the run's context ends, the tunnels stop through their own
  // stop call; the end of the context would end their programs instead.
  stopTunnels();
  deps_.finish();
  return endWait(std::move(result));
}

support::error Pipeline::followJob(const std::shared_ptr<JobModelQueue>& jobModels,
                                   const std::shared_ptr<SummaryQueue>& summaries) {
  const support::Context& ctx = deps_.ctx;
  // The send fails when the context has ended or the queue is closed; the context's error is
  // preferred when there is one.
  if (!jobModels->Send(*model_, ctx)) {
    return ctx.Err() ? ctx.Err() : support::New("the stage tracker's queue is closed");
  }
  auto tracked = deps_.jobManager.Track(ctx, deps_.job.Get(), summaries, *model_);
  if (!tracked.ok()) {
    deps_.logger.Debugf("%s - Unable to fetch job details.", tracked.err());
    return tracked.err();
  }
  // updatedJob_ is what listUnsuccessfulTasks and downloads read afterwards.
  updatedJob_ = *tracked;
  return nullptr;
}

support::Result<Pipeline::UnsuccessfulTasks> Pipeline::listUnsuccessfulTasks() {
  auto failed = deps_.jobManager.GetFailedTasks(deps_.ctx, updatedJob_);
  if (!failed.ok()) {
    deps_.logger.Debugf("%s", failed.err());
    return failed.err();
  }
  LogTasks(deps_.logger, *failed, "taskId:%s has failed with remark: %s\n");
  auto errored = deps_.jobManager.GetOstrelErrorTasks(deps_.ctx, updatedJob_);
  if (!errored.ok()) {
    deps_.logger.Debugf("%s", errored.err());
    return errored.err();
  }
  LogTasks(deps_.logger, *errored, "taskID:%s has errored with remark: %s\n");
  // Each flag is true as soon as its list holds at least one task.
  return UnsuccessfulTasks{.failed = !failed->Tasks.empty(), .errored = !errored->Tasks.empty()};
}

void Pipeline::runAfterAllCommands() {
  const models::ZentrailYamlConfig& job = *model_;
  // Unlike the beforeAll commands, the afterAll commands are also skipped when the job is not
  // tracked.
  if (support::EqualFold(job.GlobalPost.Mode, "local") && !job.GlobalPost.Commands.empty() && !deps_.cfg.NoTrackJob) {
    deps_.logger.Infof("Running afterAll Commands");
    runCommands(job.GlobalPost.Commands);
  }
}

// Waits for either the end of the run's context or a report on errors_. A reported tunnel error
// replaces the run's own result. A closed errors_ carries no value, so it counts as no report and
// leads to the graceful stop.
support::error Pipeline::endWait(support::error result) {
  lumber::Logger& log = deps_.logger;
  support::error reported;
  bool gotReport = false;
  support::Select()
      .Done(deps_.ctx, [] {})
      .Receive(errors_,
               [&](std::optional<support::error> err) {
                 gotReport = err.has_value();
                 if (err) reported = *err;
               })
      .Wait();
  if (gotReport) {
    log.Errorf("%v", support::error(errs::ErrTnlInt(reported)));
    log.Errorf("%v", support::error(errs::ErrTunnelAborting));
    return reported;
  }
  log.Debugf("Context canceled");
  log.Infof("%s", deps_.th.Colored("Stopping pipeline gracefully", 2));
  if (result) log.Errorf("Exiting with error: %v", result);
  return result;
}

void Pipeline::downloads() {
  lumber::Logger& log = deps_.logger;
  const terminal::TerminalHelper& th = deps_.th;
  const config::Config& cfg = deps_.cfg;
  const support::Context& ctx = deps_.ctx;
  const models::ZentrailYamlConfig& job = *model_;
  const std::string& status = updatedJob_.Status;

  const bool hasUploads = !job.Upload.empty() || !job.UploadArtefacts.empty();
  const bool frameworkArtifacts = job.Framework.Args && job.Framework.Args->Artifacts;
  // Artifacts are downloaded only when this is enabled, the status is in kArtifactStatuses, and
  // the job uploads something or its framework produces artifacts.
  if (cfg.DownloadArtifacts && OneOf(kArtifactStatuses, status) && (hasUploads || frameworkArtifacts)) {
    std::this_thread::sleep_for(deps_.waits.downloadPause);
    auto spinner = th.StartSpinner("Downloading artifacts: ");
    // Point-one and point-two jobs use the static-version download.
    support::error err = job.IsPointOne() || job.IsPointTwo()
                             ? deps_.artifactsManager.DownloadArtifactsStaticVersion(ctx, updatedJob_, job)
                             : deps_.artifactsManager.DownloadArtifacts(ctx, updatedJob_, job);
    // A failure is one error line, on the console and in the log file
    // alike: the spinner ends without a line of its own then.
    th.StopSpinner(spinner, err ? "" : th.Success("Job artifacts downloaded successfully\n"));
    if (err) log.Errorf("%s - Error in downloading the job artifacts.", err);
  }
  if (job.Report && cfg.DownloadReports && OneOf(kReportStatuses, status)) {
    if (auto err = deps_.reportManager.DownloadReport(ctx, updatedJob_, job)) {
      log.Errorf("%s - Error in downloading the job report.", err);
    } else {
      log.Infof("Job report downloaded successfully");
    }
  }
  // The zip download needs upload entries; framework artifacts alone do not qualify for it.
  if (cfg.DownloadArtifactsZip && OneOf(kArtifactStatuses, status) && hasUploads) {
    std::this_thread::sleep_for(deps_.waits.downloadPause);
    auto spinner = th.StartSpinner("Downloading artifacts: ");
    auto err = deps_.artifactsManager.DownloadArtifactsZip(ctx, updatedJob_.ID);
    th.StopSpinner(spinner, "");
    if (err) log.Errorf("%s - Error in downloading the job artifacts zip.", err);
  }
}

}  // namespace quorvex::core
