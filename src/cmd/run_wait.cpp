#include "cmd/run_wait.h"

#include <optional>

#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "support/select.h"

namespace quorvex::cmd {

const support::error ErrScanInterrupted = support::New("the network scan was interrupted");

namespace {

// The pipeline's error when it put one; once `done` has closed it is there
// if the pipeline failed, because the pipeline task puts it before it ends.
support::error PipelineError(const std::shared_ptr<PipelineErrorQueue>& errors) {
  std::optional<support::error> err = errors->TryReceive();
  return err ? *err : nullptr;
}

// Waits for a job ID and asks the service to abort that job. Without a job
// ID no request is sent. The checks stop early once the pipeline (or every
// task) has ended: then no job can come any more.
void AbortWhenJobExists(const RunWaitDeps& deps, const std::shared_ptr<DoneQueue>& done) {
  const std::shared_ptr<DoneQueue>& ended = deps.pipelineEnded ? deps.pipelineEnded : done;
  for (int check = 0; check < deps.timings.jobIDChecks; ++check) {
    const std::string jobID = deps.jobID.Get();
    if (!jobID.empty()) {
      deps.logger.Debugf("Sending request to abort job");
      auto [abortCtx, stop] = support::WithTimeout(deps.runCtx, deps.timings.abortLimit);
      if (auto err = deps.jobs.AbortJob(abortCtx, jobID)) deps.logger.Errorf("Unable to abort job: %s", err);
      return;
    }
    bool over = false;
    support::Select()
        .Receive(ended, [&](std::optional<int>) { over = true; })
        .After(deps.timings.jobIDCheckInterval, [] {})
        .Wait();
    if (over && deps.jobID.Get().empty()) return;
  }
}

}  // namespace

support::error WaitForRun(const RunWaitDeps& deps, const support::Context& interrupt,
                          const std::shared_ptr<PipelineErrorQueue>& errors, const std::shared_ptr<DoneQueue>& done) {
  enum class Outcome { Failed, Ended, Interrupted } outcome = Outcome::Ended;
  support::error failure;
  support::Select()
      .Receive(errors,
               [&](std::optional<support::error> err) {
                 outcome = Outcome::Failed;
                 failure = err.value_or(nullptr);
               })
      .Receive(done, [&](std::optional<int>) { outcome = Outcome::Ended; })
      .Done(interrupt, [&] { outcome = Outcome::Interrupted; })
      .Wait();
  // Whether a signal came decides, not which of the ready queues the wait
  // took: a pipeline that failed or ended because of the interrupt (a step
  // it cancelled, one it stopped before it began) may have said so before
  // the signal was looked at, and its job must still be aborted.
  if (interrupt.Done()) outcome = Outcome::Interrupted;

  switch (outcome) {
    case Outcome::Failed:
      deps.cancelRun();
      deps.logger.Debugf("Exiting application due to error %v", failure);
      return failure;
    case Outcome::Ended: return PipelineError(errors);
    case Outcome::Interrupted: break;
  }

  deps.logger.Debugf("main: received C-c - attempting graceful shutdown ....");
  if (!deps.createsNoJob) {
    deps.logger.Debugf("Sending abort job signal to sentinel");
    AbortWhenJobExists(deps, done);
  }
  deps.logger.Debugf("Telling every task of the run to stop");
  deps.cancelRun();

  bool inTime = false;
  support::Select().Receive(done, [&](std::optional<int>) { inTime = true; }).After(deps.timings.grace, [] {}).Wait();
  if (inTime) {
    deps.logger.Debugf("Every task of the run ended within the time limit");
    return deps.createsNoJob ? ErrScanInterrupted : errs::ErrJobAbortFailed;
  }
  deps.logger.ErrorPrettyf(errs::ErrTimeExceeded, "Graceful timeout exceeded. Brutally killing the application");
  return errs::ErrTimeExceeded;
}

}  // namespace quorvex::cmd
