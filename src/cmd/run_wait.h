// The waiting part of the run step: once the pipeline task and the
// stage-tracker task run, the step waits for the first of an error from the
// pipeline, the end of every task of the run, or a signal; on a signal it
// has the job aborted (only when one exists and has not ended), tells the
// tasks to stop and gives them a grace period.
#pragma once

#include <chrono>
#include <memory>

#include "cmd/abort_gate.h"
#include "support/channel.h"
#include "support/context.h"
#include "support/error.h"

namespace quorvex::cmd {

// The pipeline task puts its error here (room for one, so the task never
// waits on it) before it reports that it ended.
using PipelineErrorQueue = support::Channel<support::error>;
// Closed, never sent on, once every task of the run has ended.
using DoneQueue = support::Channel<int>;

// How long the signal path waits; the product's values by default.
struct ShutdownTimings {
  // Checks for a job ID before the abort request: `jobIDChecks` of them,
  // `jobIDCheckInterval` apart (at most 10 s).
  int jobIDChecks = 100;
  std::chrono::milliseconds jobIDCheckInterval{100};
  // The abort request's own time, counted from its sending (one attempt:
  // the command step hands the gate a job manager whose requests are never
  // repeated).
  std::chrono::milliseconds abortLimit{std::chrono::seconds(5)};
  // How long the tasks have to end once they were told to stop.
  std::chrono::milliseconds grace{std::chrono::seconds(60)};
};

struct RunWaitDeps {
  lumber::Logger& logger;
  AbortGate& abort;                        // the job's one abort, which a second interrupt may send too
  const support::CancelHandle& cancelRun;  // tells every task of the run to stop
  ShutdownTimings timings = {};
  // A network scan creates no job: a signal tells the tasks to stop at once,
  // with no job to look for or abort.
  bool createsNoJob = false;
  // Closed once the pipeline task has ended: only the pipeline makes the
  // job, so the signal path looks for one no longer. Null: the end of every
  // task (`done`) says it.
  std::shared_ptr<DoneQueue> pipelineEnded = nullptr;
};

// What an interrupted network scan returns once its tasks have ended.
extern const support::error ErrScanInterrupted;

// Blocks until the run ends and returns the step's result: the pipeline's
// error when there was one (even when the end of every task is noticed
// first), nil when the run ended well, and after a signal (the end of
// `interrupt`, also when the pipeline's error or the end of every task came
// with it or was noticed first), when the tasks ended within the grace
// period, ErrJobAbortFailed if the abort was not answered, else
// ErrRunInterrupted (ErrScanInterrupted for a run that creates no job);
// ErrTimeExceeded when they did not. `done` must close only after the
// pipeline task has put its error, if any, on `errors`.
support::error WaitForRun(const RunWaitDeps& deps, const support::Context& interrupt,
                          const std::shared_ptr<PipelineErrorQueue>& errors, const std::shared_ptr<DoneQueue>& done);

}  // namespace quorvex::cmd
