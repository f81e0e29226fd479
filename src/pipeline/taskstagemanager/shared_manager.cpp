#include "pipeline/taskstagemanager/shared_manager.h"

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "support/duration.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::taskstagemanager {
namespace {

constexpr int kFaint = 2;
constexpr std::string_view kBarDescription = "Running Job";

// The next summary; one already queued is still taken when the run has ended.
std::optional<jobmanager::JobDetailedSummary> NextSummary(jobmanager::SummaryQueue& summaries,
                                                          const support::Context& ctx) {
  auto summary = summaries.Receive(ctx);
  if (!summary) summary = summaries.TryReceive();
  return summary;
}

}  // namespace

int64_t ExpectedStageCount(const models::ZentrailYamlConfig& model) {
  auto mode = model.TestDiscovery.find("mode");
  if (mode == model.TestDiscovery.end() || !mode->second.IsString() || mode->second.AsString() != "static") {
    return -1;
  }
  const int64_t rows = static_cast<int64_t>(model.TestDiscoveryResult2D.size());
  const int64_t tasks = std::min<int64_t>(model.Concurrency, rows);
  return model.TotalDiscoveredTests() + tasks * (model.TotalPreStagesPerTask() + model.TotalPostStagesPerTask());
}

taskStageManager::Call::Call(const support::Context& run, const support::Context& interrupt,
                             std::chrono::milliseconds finishWithin, std::chrono::milliseconds retryWindow,
                             support::WaitGroup& w, bool lastPass)
    : finishGrace(finishWithin), wg(w), finishesLastPass(lastPass), logRetryWindow(retryWindow) {
  std::tie(ctx, cancel) = support::WithCancel(interrupt);
  std::tie(downloads, cancelDownloads) = support::WithCancel(interrupt);
  std::tie(logRetries, closeLogRetries) = support::WithCancel(downloads);
  onRunEnd = run.OnDone([this] {
    // A job whose end the tracker never saw gives its logs the same time
    // from the run's end.
    OpenLogRetryWindow();
    bool endNow = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      runEnded = true;
      const bool markSent = summaries && (summaries->Size() > 0 || summaries->BlockedSenders() > 0);
      endNow = !(finishesLastPass && (jobEnded || markSent)) || stagesFinal;
      if (!endNow) std::tie(this->grace, stopGrace) = support::WithTimeout(ctx, finishGrace);
    }
    // Outside the lock: ending the context runs callbacks that take it.
    if (endNow) {
      cancel();
    } else {
      onGrace = this->grace.OnDone([this] { cancel(); });
    }
  });
}

void taskStageManager::Call::OpenLogRetryWindow() {
  if (logWindowOpened.exchange(true)) return;
  std::tie(logWindow, stopLogWindow) = support::WithTimeout(downloads, logRetryWindow);
  onLogWindow = logWindow.OnDone([this] { closeLogRetries(); });
}

taskStageManager::Call& taskStageManager::NewCall(const support::Context& ctx, support::WaitGroup& wg,
                                                  bool finishesLastPass) {
  StopTasks();
  call_ = std::make_unique<Call>(ctx, deps_.interrupt, deps_.finishGrace, deps_.logRetryWindow, wg, finishesLastPass);
  return *call_;
}

void taskStageManager::StopTasks() {
  if (!call_) return;
  call_->cancel();
  call_->cancelDownloads();
  // Each task that could not start was said where it was asked for.
  if (auto err = call_->tasks.Wait()) deps_.logger.Debugf("The stage tracker's tasks: %v", err);
}

void taskStageManager::SetUp(Call& call, const models::ZentrailYamlConfig& model) const {
  const config::Config& cfg = deps_.cfg;
  call.jobID = model.JobID;
  call.logisticsBase = global::Endpoint(global::LOGISTICS_HOST, cfg.Env).value_or("");
  auto target = cfg.GetTargetDirectory();
  call.logsFolder = (support::Utf8Path(target.ok() ? *target : std::string()) / "logs").string();
  call.expected = ExpectedStageCount(model);
  std::lock_guard<std::mutex> lock(call.mu);
  call.bar = deps_.th.CreateProgress(call.expected, kBarDescription);
}

void taskStageManager::StopBar(Call& call) const {
  std::lock_guard<std::mutex> lock(call.mu);
  deps_.th.StopProgress(call.bar.bar);
}

support::error taskStageManager::StartSummaryTask(Call& call,
                                                  const std::shared_ptr<jobmanager::SummaryQueue>& summaries,
                                                  support::WaitGroup* own) {
  {
    std::lock_guard<std::mutex> lock(call.mu);
    call.summaries = summaries;
  }
  call.wg.Add(1);
  if (own) own->Add(1);
  auto notStarted = call.tasks.Go([this, &call, summaries, own] {
    SummaryTask(call, *summaries);
    if (own) own->Done();
    call.wg.Done();
    return support::error();
  });
  if (!notStarted) return nullptr;
  if (own) own->Done();
  call.wg.Done();
  return support::Errorf("the job's summary cannot be followed: %w", notStarted);
}

jobmanager::StagesByTask taskStageManager::StagesForSummary(Call& call, const jobmanager::JobDetailedSummary&) {
  // Registered before the lock is taken: the callback takes it too.
  support::CancelRegistration wake = call.ctx.OnDone([&call] {
    std::lock_guard<std::mutex> lock(call.mu);
    call.stagesChanged.notify_all();
  });
  std::unique_lock<std::mutex> lock(call.mu);
  call.stagesChanged.wait(lock, [&call] { return call.stagesFinal || call.ctx.Done(); });
  return call.stages;
}

void taskStageManager::MarkStagesFinal(Call& call) {
  bool endNow = false;
  {
    std::lock_guard<std::mutex> lock(call.mu);
    call.stagesFinal = true;
    call.stagesChanged.notify_all();
    endNow = call.runEnded;
  }
  if (endNow) call.cancel();
}

void taskStageManager::MarkJobEnded(Call& call) {
  {
    std::lock_guard<std::mutex> lock(call.mu);
    call.jobEnded = true;
  }
  call.OpenLogRetryWindow();
}

void taskStageManager::SummaryTask(Call& call, jobmanager::SummaryQueue& summaries) {
  if (!NextSummary(summaries, call.ctx)) return;
  MarkJobEnded(call);
  StopBar(call);
  auto summary = NextSummary(summaries, call.ctx);
  if (!summary) return;

  const jobmanager::StagesByTask stages = StagesForSummary(call, *summary);
  const auto stats = jobmanager::ToStageStats(summary->UpdateWithStages(stages));
  auto failed = deps_.jm.GetFailedTasks(call.ctx, deps_.jm.GetJob());
  if (failed.ok() && !failed->Tasks.empty()) summary->Summary.FailedTasks = static_cast<int64_t>(failed->Tasks.size());
  summary->Summary.TotalStageInfo = stats;
  deps_.jsm.PrettyPrint(summary->Summary);
  if (auto err = deps_.jsm.SaveJobSummary(*summary)) {
    deps_.logger.Errorf("%s - Unable to save result.json file.", err);
  }
}

void taskStageManager::ShowStage(Call& call, const TaskStage& stage, int64_t taskNumber,
                                 std::chrono::nanoseconds duration, int64_t secondCount) {
  const terminal::TerminalHelper& th = deps_.th;
  std::shared_ptr<terminal::ProgressBar> current;
  {
    std::lock_guard<std::mutex> lock(call.mu);
    current = call.bar.bar;
  }
  StartDownload(call, stage, current);

  const std::string retry =
      stage.RetryNumber > 0 ? th.Colored(support::Sprintf(" {retry %d}", stage.RetryNumber), kFaint) : std::string();
  const std::string name = th.Colored(
      support::Sprintf("%s (%s)", support::EscapeControlCharacters(stage.Name), support::FormatDuration(duration)),
      kFaint);
  const std::string line = support::Sprintf("[%d] %s %s", taskNumber, retry, name);
  std::string mark;
  if (stage.Status == "completed" || stage.Status == "passed") {
    mark = th.Check();
  } else if (stage.Status == "skipped" || stage.Status == "ignored") {
    mark = th.CheckWithBlack();
  } else {
    mark = th.Cross();
  }

  if (!IsHiddenStageType(stage.Type)) call.doneStages.insert(stage.ID);
  if (stage.Type == "scenario" && finishedScenarios_.insert(stage.ID).second) {
    completedScenarios_.store(static_cast<int>(finishedScenarios_.size()));
  }
  const int64_t done = static_cast<int64_t>(call.doneStages.size());

  // A stage shown once the run has ended (one reported ahead of the job's
  // end) still gets its line: only what stops the downloads, the user's
  // interrupt, leaves the bar as it is.
  std::lock_guard<std::mutex> lock(call.mu);
  if (call.expected >= 0) {
    call.bar = th.UpdateProgressbar(call.downloads, call.bar.bar, call.expected, done,
                                    support::Sprintf("%s%s %s", "    ", mark, line), call.bar.done,
                                    support::Sprintf("%d/%d stages completed", done, call.expected));
  } else {
    call.bar = th.UpdateProgressbar(call.downloads, call.bar.bar, -1, done, support::Sprintf("%s %s", mark, line),
                                    call.bar.done, support::Sprintf("%d/%d stages completed", done, secondCount));
  }
}

void taskStageManager::StartDownload(Call& call, const TaskStage& stage,
                                     const std::shared_ptr<terminal::ProgressBar>& bar) {
  if (!deps_.cfg.DownloadStageLogs) return;
  // The log's file, under the job ID as it is now (the tracker may learn a
  // newer one meanwhile), given here in the order the stages are shown. IDs
  // that would lead outside the logs folder are refused before anything is
  // fetched.
  support::Result<std::string> path = call.logNames.Give(call.logsFolder, call.jobID, stage);
  call.wg.Add(1);
  // The download is the run's to wait for: its end does not cut it short.
  auto notStarted = call.tasks.Go([this, &call, stage, bar, path = std::move(path)] {
    support::error err = path.ok()
                             ? downloadStageLogs(call.downloads, call.logRetries, bar, stage, *path, call.logisticsBase)
                             : path.err();
    if (err) {
      // A fetch the user interrupted is no failure of the service.
      if (call.downloads.Done() && support::Is(err, call.downloads.Err())) {
        deps_.logger.Debugf("Unable to download stage logs: %+v", err);
        // The line that names the log not saved says why.
        err = support::New("the run was interrupted");
      }
      LogNotSaved(stage, err);
    }
    call.wg.Done();
    return support::error();
  });
  if (notStarted) {
    LogNotSaved(stage, notStarted);
    call.wg.Done();
  }
}

void taskStageManager::LogNotSaved(const TaskStage& stage, const support::error& err) const {
  // One line per log not saved, naming its stage: the user knows which logs
  // to look for elsewhere.
  deps_.logger.Errorf("Unable to download stage logs: %+v    not saved: the log of %s stage \"%s\" of task %s", err,
                      support::EscapeControlCharacters(stage.Type), support::EscapeControlCharacters(stage.Name),
                      support::EscapeControlCharacters(stage.Task));
}

}  // namespace quorvex::taskstagemanager
