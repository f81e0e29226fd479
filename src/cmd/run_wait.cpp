#include "cmd/run_wait.h"

#include <optional>

#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "platform/console_output.h"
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

// Waits for a job ID and has that job aborted; without a job ID nothing is
// sent. The checks stop early once the pipeline (or every task) has ended:
// then no job can come any more. The abort has its own time, whatever ends
// meanwhile (a job the tracker then sees end ends the run too), so that its
// fate is what the service did with it.
AbortGate::Outcome AbortWhenJobExists(const RunWaitDeps& deps, const std::shared_ptr<DoneQueue>& done) {
  const std::shared_ptr<DoneQueue>& ended = deps.pipelineEnded ? deps.pipelineEnded : done;
  const support::Context unbound = support::Context::Background();
  for (int check = 0; check < deps.timings.jobIDChecks; ++check) {
    const AbortGate::Outcome outcome = deps.abort.Abort(unbound);
    if (outcome != AbortGate::Outcome::NoJob) return outcome;
    bool over = false;
    support::Select()
        .Receive(ended, [&](std::optional<int>) { over = true; })
        .After(deps.timings.jobIDCheckInterval, [] {})
        .Wait();
    // A job made just before the end is still aborted.
    if (over) return deps.abort.Abort(unbound);
  }
  return AbortGate::Outcome::NoJob;
}

// The run's result after an interrupt, once its tasks have ended: the abort
// failed only when one was due and not answered.
support::error Interrupted(const RunWaitDeps& deps, AbortGate::Outcome abort) {
  if (deps.createsNoJob) return ErrScanInterrupted;
  if (abort == AbortGate::Outcome::Failed || abort == AbortGate::Outcome::Unanswered) return errs::ErrJobAbortFailed;
  return errs::ErrRunInterrupted;
}

// The log file keeps why a run that nobody interrupted stopped.
void RecordAClosedOutput(lumber::Logger& logger) {
  const platform::Output closed = platform::ClosedOutput();
  if (closed == platform::Output::None) return;
  const char* which = closed == platform::Output::StandardError ? "standard error" : "standard output";
  lumber::RecordsOnly(logger).Errorf("The %s closed: the run stops as on a hang-up", which);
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

  RecordAClosedOutput(deps.logger);
  deps.logger.Debugf("main: received C-c - attempting graceful shutdown ....");
  AbortGate::Outcome abort = AbortGate::Outcome::NoJob;
  if (!deps.createsNoJob) {
    deps.logger.Debugf("Sending abort job signal to sentinel");
    abort = AbortWhenJobExists(deps, done);
  }
  deps.logger.Debugf("Telling every task of the run to stop");
  deps.cancelRun();

  bool inTime = false;
  support::Select().Receive(done, [&](std::optional<int>) { inTime = true; }).After(deps.timings.grace, [] {}).Wait();
  if (inTime) {
    deps.logger.Debugf("Every task of the run ended within the time limit");
    return Interrupted(deps, abort);
  }
  deps.logger.ErrorPrettyf(errs::ErrTimeExceeded, "Graceful timeout exceeded. Brutally killing the application");
  return errs::ErrTimeExceeded;
}

}  // namespace quorvex::cmd
