// What both stage trackers share: the expected stage count, the stage line
// and the progress bar, the stage-log download tasks, the summary task and
// the count of finished scenarios. The trackers build on it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "foundation/terminal/terminal_helper.h"
#include "pipeline/jobmanager/job_summary_manager.h"
#include "pipeline/taskstagemanager/stage_log_names.h"
#include "pipeline/taskstagemanager/stage_manager.h"
#include "pipeline/taskstagemanager/task_stage.h"
#include "support/err_group.h"
#include "foundation/config/fwd.h"
#include "foundation/httpclient/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/requests/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::taskstagemanager {

// The number of stages the job will run, known only for a job file whose
// testDiscovery.mode is "static": the discovered tests plus, for each task
// that runs (the concurrency, at most one per row of discovered tests), its
// set-up and tear-down stages. -1 otherwise: no fixed total.
int64_t ExpectedStageCount(const models::ZentrailYamlConfig& model);

class taskStageManager : public StageManager {
 public:
  // What the manager borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;  // Env, User, Key, DownloadStageLogs, the target directory
    lumber::Logger& logger;
    const terminal::TerminalHelper& th;
    jobmanager::JobManager& jm;  // the failed tasks of the ended job
    const jobmanager::JobSummaryManager& jsm;
    requests::Requester& requester;            // the stage queries
    const httpclient::ClientFactory& clients;  // the stage-log downloads
    // How the trackers pace themselves; the product's values by default,
    // except passPause: passes over the tasks pause instead of following one
    // another at once.
    std::chrono::milliseconds retryWait{std::chrono::seconds(10)};    // after a failed stage query or a 204 log
    std::chrono::milliseconds passPause{std::chrono::seconds(1)};     // polling: between two passes
    std::chrono::milliseconds idleLimit{std::chrono::seconds(9000)};  // no news for this long ends tracking
    // Event stream: how long the summary task may take to re-read the
    // job's stages before it settles for those it gathered.
    std::chrono::milliseconds refreshLimit{std::chrono::seconds(60)};
    int retryBudget = 50;  // failed tries of one stage query, or 204 answers to one log fetch
    // How long after the job's final status (or the run's end, if that comes
    // first) a stage log whose service fails (a 5xx answer, none, or one cut
    // short) is still asked for again.
    std::chrono::milliseconds logRetryWindow{std::chrono::seconds(60)};
    // Ends when the user interrupts the run. The run's own end does not stop
    // the stage-log downloads (the run waits for them) nor the polling
    // tracker's last pass after the job's end; this does.
    support::Context interrupt{};
    // How long the polling tracker may still take, once the run has ended,
    // to finish its first whole pass after the job's end.
    std::chrono::milliseconds finishGrace{std::chrono::seconds(60)};
  };
  explicit taskStageManager(Deps deps) : deps_(deps) {}
  ~taskStageManager() override { StopTasks(); }
  taskStageManager(const taskStageManager&) = delete;
  taskStageManager& operator=(const taskStageManager&) = delete;

  int CompletedStageCount() const override { return completedScenarios_.load(); }

 protected:
  // What one TrackTaskStage call shares between its loop, its summary task
  // and its download tasks. The tasks hold shares of the run's wait group,
  // so the run waits for them, and may outlive the call; the manager keeps
  // the call until its tasks are joined.
  struct Call {
    Call(const support::Context& run, const support::Context& interrupt, std::chrono::milliseconds finishWithin,
         std::chrono::milliseconds retryWindow, support::WaitGroup& w, bool lastPass);

    // Starts the stage logs' retry window, once: `logRetries` closes
    // `logRetryWindow` from now.
    void OpenLogRetryWindow();

    // The tracker's: it ends with the run, the interrupt or the manager;
    // for a tracker that finishes its last pass, once the job has ended the
    // run's end leaves it until its stages are final, within `finishGrace`.
    support::Context ctx;
    support::CancelHandle cancel;  // ends ctx
    // The downloads': they end with the interrupt or the manager only.
    support::Context downloads;
    support::CancelHandle cancelDownloads;
    // Open while a stage log whose service fails is asked for again: it
    // closes with `downloads`, and `logRetryWindow` after the job's final
    // status or the run's end, whichever comes first.
    support::Context logRetries;
    support::CancelHandle closeLogRetries;
    std::chrono::milliseconds finishGrace;
    support::WaitGroup& wg;  // the run's: the summary task and each download task hold a share
    std::string jobID;
    std::string logsFolder;     // <target directory>/logs
    std::string logisticsBase;  // where stage logs come from
    int64_t expected = -1;      // ExpectedStageCount, or -1
    std::set<std::string> doneStages;
    StageLogNames logNames;  // the files of the stage logs, given as the stages are shown

    std::mutex mu;  // guards bar, stages and stagesFinal
    terminal::Progress bar;
    jobmanager::StagesByTask stages;  // the stages of each task, for the summary
    // The stages are as the service had them when the job ended, or the
    // tracker takes in no more.
    bool stagesFinal = false;
    std::condition_variable stagesChanged;
    // Fixed before the run's end can be seen: its callback reads it.
    const bool finishesLastPass;
    bool jobEnded = false;  // the summary task took the end-of-job mark
    // Where the job tracker puts that mark: one waiting there tells of the
    // job's end as well.
    std::shared_ptr<jobmanager::SummaryQueue> summaries;
    bool runEnded = false;

    const std::chrono::milliseconds logRetryWindow;
    std::atomic<bool> logWindowOpened{false};
    support::Context logWindow;  // ends when the window closes
    support::CancelHandle stopLogWindow;
    support::CancelRegistration onLogWindow;

    support::Context grace;  // armed at the run's end while the last pass is due
    support::CancelHandle stopGrace;
    support::CancelRegistration onGrace;
    support::CancelRegistration onRunEnd;
    support::ErrGroup tasks;  // the summary task and the download tasks; last, so joined first
  };

  const Deps& deps() const { return deps_; }

  // A new call for TrackTaskStage, after the tasks of an earlier one have
  // been stopped and joined.
  Call& NewCall(const support::Context& ctx, support::WaitGroup& wg, bool finishesLastPass);

  // Ends and joins the tasks of the current call. Every implementation calls
  // it in its destructor, since the tasks may run its overrides.
  void StopTasks();

  // Reads the settings and the job model into `call` and makes the "Running
  // Job" bar (started later, at the first news).
  void SetUp(Call& call, const models::ZentrailYamlConfig& model) const;

  // Starts the summary task on `call`, holding a share of the run's wait
  // group until it ends: it takes the empty summary that marks
  // the job's end (and stops the bar), then the full one, completes it with
  // the stages of `call` and the failed tasks, prints it and saves it as
  // result.json. A summary already queued when the run ends is still taken;
  // otherwise the task ends with the run.
  // `own`, when given, also holds a share until the task ends, for a
  // tracker that waits for it. A task that cannot start is the tracker's
  // error, returned with no share held.
  support::error StartSummaryTask(Call& call, const std::shared_ptr<jobmanager::SummaryQueue>& summaries,
                                  support::WaitGroup* own = nullptr);

  // The stages that complete the full summary once it has come: by default
  // those of `call` as soon as they are final (MarkStagesFinal) or the run
  // has ended. A tracker may fetch fresher ones instead.
  virtual jobmanager::StagesByTask StagesForSummary(Call& call, const jobmanager::JobDetailedSummary& summary);

  // Tells the summary task that the stages of `call` are final; once the run
  // has ended, that ends the tracker's context too.
  static void MarkStagesFinal(Call& call);
  // The job has ended: the run's end no longer ends a tracker that finishes
  // its last pass before its stages are final (within finishGrace).
  static void MarkJobEnded(Call& call);

  // Shows a finished stage: starts its log download (when asked for), counts
  // it as done (a scenario also as a finished scenario), and prints its line
  // above a new bar, with `duration` as given.
  // `secondCount` is the second number of the bar's description when there
  // is no fixed total.
  void ShowStage(Call& call, const TaskStage& stage, int64_t taskNumber, std::chrono::nanoseconds duration,
                 int64_t secondCount);

  // Stops the bar of `call`.
  void StopBar(Call& call) const;

  // Fetches the stage's log from the logistics service and saves it at
  // `path` (StageLogNames gives it): only a 2xx answer other than 204 is
  // saved, through a file beside it that is renamed into place. One loop
  // asks again: a 204 (log not ready) after retryWait, up to retryBudget
  // tries; a failed send (a 5xx answer, none, or one cut short) after waits
  // that grow to retryWait, while `retries` is open, then it fails naming
  // the status the service last answered, or what came. All of it ends when
  // `ctx` (the downloads' context) ends.
  support::error downloadStageLogs(const support::Context& ctx, const support::Context& retries,
                                   const std::shared_ptr<terminal::ProgressBar>& bar, const TaskStage& stage,
                                   const std::string& path, const std::string& logisticsBase) const;

 private:
  void StartDownload(Call& call, const TaskStage& stage, const std::shared_ptr<terminal::ProgressBar>& bar);
  // Says that the stage's log was not saved, and why.
  void LogNotSaved(const TaskStage& stage, const support::error& err) const;
  void SummaryTask(Call& call, jobmanager::SummaryQueue& summaries);

  Deps deps_;
  std::unique_ptr<Call> call_;
  std::set<std::string> finishedScenarios_;  // written by the tracker's loop only
  std::atomic<int> completedScenarios_{0};   // its size, for readers on other threads
};

}  // namespace quorvex::taskstagemanager
