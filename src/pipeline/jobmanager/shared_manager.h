// What both job trackers share: every operation of the job manager except
// Track, and the last known state of the job. The trackers build on it.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/jobmanager/job_detail_response.h"
#include "pipeline/jobmanager/job_manager.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/requests/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::jobmanager {

struct JobDurations;

class jobManager : public JobManager {
 public:
  // What the manager borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;  // Env, User, Key, OrgID
    lumber::Logger& logger;
    const terminal::TerminalHelper& th;
    requests::Requester& requester;  // the service calls
    // How the trackers pace themselves; the product's values by default.
    std::chrono::milliseconds pollInterval{std::chrono::seconds(5)};  // between two polls of the job
    std::chrono::milliseconds retryWait{std::chrono::seconds(10)};    // after a poll that failed
    int pollBudget = 50;                                              // failed polls that end the tracking
    std::chrono::milliseconds endPause{10};                           // lets the progress bar clear at the end
  };
  explicit jobManager(Deps deps) : deps_(deps) {}

  // PUT <ORCHESTRATOR_HOST>/v1.0/abort/<job ID> with the account's basic
  // authentication and {"remark":"job has been aborted by user","status":"aborted"}.
  // The answer's HTTP status is not looked at: its body decides.
  support::error AbortJob(const support::Context& ctx, const std::string& jobID) override;
  support::Result<TaskInfo> GetFailedTasks(const support::Context& ctx, const Job& job) override;
  Job GetJob() const override;
  bool JobEnded() const override { return ended_.load(); }
  support::Result<TaskInfo> GetOstrelErrorTasks(const support::Context& ctx, const Job& job) override;
  std::string GetOrgID() const override;
  // The copy into the last known state is made under the record's lock, so
  // that the pipeline and the stage tracker may ask at the same moment.
  support::Result<TaskInfo> GetTasksInStatus(const support::Context& ctx, const Job& job,
                                             const global::TaskStatus& taskStatus,
                                             const global::JobStatus& jobStatus) override;
  std::vector<std::string> GetTestIds(const std::vector<Task>& tasks) const override;
  void PrintJobLink(const std::string& jobID, const std::string& testType) const override;

 private:
  support::Result<TaskInfo> tasksEndedIn(const support::Context& ctx, const Job& job, const std::string& status);

 protected:
  // Replaces the last known state (the trackers, on every update).
  void StoreJob(Job job);

  // What the trackers print when the received status differs from the
  // stored one: a received "blocked" becomes "failed" in `received`; the
  // first change (every change when verbose) is logged as "Job <id> has
  // started <badge>" for "running", else "Job <id> has <badge>", followed by
  // the job link. `lineStart` goes in front of each such line.
  void ReportStatusChange(Job& received, const std::string& storedStatus, const std::string& jobID, bool& printed,
                          std::string_view lineStart) const;

  struct FinishOptions {
    bool stopAlert = true;       // tell the polling stage tracker that the job has ended
    bool verboseHeading = true;  // the info line "\n\nJob status" of the verbose report
  };
  // The end of tracking, after the status rules ended it: the empty summary
  // that marks the end, a short pause, the error line where the rules ask for
  // one, the stop alert, the final report, and the full summary built from
  // the stored job and `last` (its execution time and, with test IDs asked
  // for, its tasks' test IDs). Returns the final job, or an empty job when
  // the run ended while a summary waited to be taken.
  Job FinishTracking(const support::Context& ctx, const std::string& jobID, SummaryQueue& summaries,
                     const models::ZentrailYamlConfig& model, const JobDetailResponse& last, FinishOptions options);

  struct PollOptions {
    bool alerts = true;          // a "start" alert per new task, for the polling stage tracker
    std::string_view lineStart;  // in front of each status line
    FinishOptions finish;
  };
  // Follows the job by asking the sentinel service for it every
  // pollInterval until the status rules end the tracking (then
  // FinishTracking), the run ends (an empty job), or pollBudget failed polls
  // have been spent (their last failure). `printed` tells whether a status
  // line has been printed already, and is kept up to date.
  support::Result<Job> PollUntilEnd(const support::Context& ctx, const std::string& jobID, SummaryQueue& summaries,
                                    const models::ZentrailYamlConfig& model, const PollOptions& options, bool& printed);

  const Deps& deps() const { return deps_; }

 private:
  // The parts of FinishTracking. False when the run ended first.
  bool announceEnd(const support::Context& ctx, const std::string& jobID, SummaryQueue& summaries, const Job& job,
                   bool stopAlert);
  void printFinalReport(const Job& job, const JobDurations& durations, const models::ZentrailYamlConfig& model,
                        bool heading) const;
  JobDetailedSummary fullSummary(const Job& job, const JobDurations& durations, const JobDetailResponse& last) const;

  Deps deps_;
  mutable std::mutex mu_;  // guards job_
  Job job_;
  std::atomic<bool> ended_{false};  // set once the status rules ended the tracking
};

}  // namespace quorvex::jobmanager
