// The shape of a run: the phases in order and the ending that every return
// of Start goes through.
#include "pipeline/core/pipeline.h"

#include <ctime>
#include <mutex>

#include "foundation/config/config.h"
#include "foundation/featureflags/featureflags.h"
#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "pipeline/core/pipeline_tunnel_startup.h"
#include "platform/system.h"
#include "support/start_thread.h"

namespace quorvex::core {

const support::error ErrRunInterrupted = support::New("the run was interrupted");

namespace {

// DAY is the weekday's English name, DATE the local time as
// month-day-year hour:minute:second; commands the run starts inherit both.
void setDayAndDate() {
  static std::mutex localTimeMu;  // std::localtime shares one buffer
  char day[32] = {};
  char date[32] = {};
  {
    std::lock_guard<std::mutex> lock(localTimeMu);
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    if (local == nullptr) return;
    static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    std::snprintf(day, sizeof day, "%s", kDays[local->tm_wday % 7]);
    std::strftime(date, sizeof date, "%m-%d-%Y %H:%M:%S", local);
  }
  platform::SetEnv("DAY", day);
  platform::SetEnv("DATE", date);
}

}  // namespace

Pipeline::Pipeline(Deps deps) : deps_(std::move(deps)) {
  std::tie(sideCtx_, endSideTasks_) = support::WithCancel(deps_.ctx);
  std::tie(lifetime_, endLifetime_) = support::WithCancel(support::Context::Background());
  errors_ = support::MakeChannel<support::error>();
  tunnels_ = std::make_unique<TunnelStartup>(TunnelStartup::Deps{.cfg = deps_.cfg,
                                                                 .logger = deps_.logger,
                                                                 .th = deps_.th,
                                                                 .tunnels = deps_.tunnelManager,
                                                                 .aborter = deps_.aborter,
                                                                 .wg = wg_});
}

Pipeline::~Pipeline() {
  // The git information upload gets the end wait to finish, then stops.
  gitTasks_.WaitFor(deps_.waits.endWait);
  endLifetime_();
  endSideTasks_();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
  tunnels_.reset();
}

support::error Pipeline::Start(const std::shared_ptr<JobModelQueue>& jobModels,
                               const std::shared_ptr<SummaryQueue>& summaries) {
  support::error result = [&]() -> support::error {
    setDayAndDate();
    if (deps_.cfg.Scan) {
      if (auto err = deps_.networkScanner.Scan(deps_.ctx, deps_.networkScanner.GetHostsToScan())) {
        // A scan the run stopped has no verdict to report.
        if (!deps_.ctx.Done()) deps_.logger.Errorf("%v", err);
        return err;
      }
      return nullptr;
    }
    QVX_TRY(prepare());
    QVX_TRY(createToDispatch());
    return trackToEnd(jobModels, summaries);
  }();
  if (jobLinkOnReturn_) printJobLink();
  ending(result != nullptr);
  deps_.pwg.Done();
  return result;
}

support::error Pipeline::runSteps(std::span<const Step> steps) {
  for (const Step& step : steps) {
    if (deps_.interruptible.Done()) {
      deps_.logger.Debugf("The run was stopped before %s", step.name);
      return ErrRunInterrupted;
    }
    QVX_TRY((this->*step.run)());
  }
  return nullptr;
}

void Pipeline::ending(bool failed) {
  stopTunnels();
  // Late reports of side tasks must never block their senders; without a
  // thread to drain them, a sender waits until the pipeline goes.
  if (auto err = spawn([errors = errors_, lifetime = lifetime_] {
        while (errors->Receive(lifetime)) {}
      })) {
    deps_.logger.Debugf("Late reports of the run's tasks wait for its end: %v", err);
  }
  // The event stream and the run-time API server end only with the run's
  // context, which a failed run leaves to the run step: end them here so
  // that a failure does not wait for them.
  if (failed) endSideTasks_();
  deps_.logger.Debugf("Pipeline end requested");
  deps_.logger.Debugf("Waiting for the pipeline's tasks to end");
  if (wg_.WaitFor(deps_.waits.endWait)) deps_.logger.Debugf("All tasks of the pipeline have ended");
}

void Pipeline::stopTunnels() {
  tunnels_->StopTunnels();
}

void Pipeline::printJobLink() {
  deps_.jobManager.PrintJobLink(deps_.job.Get(), model_ ? std::string(model_->TestType) : std::string());
}

support::error Pipeline::spawn(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mu_);
  QVX_TRY_ASSIGN(std::thread started, support::StartThread(std::move(task)));
  threads_.push_back(std::move(started));
  return nullptr;
}

support::error Pipeline::abortAfterLocalFailure(support::error err) {
  // The run's one abort: it sends nothing before the job exists, and
  // nothing more when an interrupt has asked already.
  deps_.aborter.AbortJob();
  return err;
}

bool Pipeline::featureOn(std::string_view name) const {
  return featureflags::EnabledFeatures.Has(name);
}

}  // namespace quorvex::core
