// The one abort of a run's job. Whichever of the run's signal path and a
// second interrupt comes first sends it; the other waits for its answer.
// Nothing is sent before the job exists, nor once it has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "cmd/interrupts.h"
#include "foundation/lumber/fwd.h"
#include "pipeline/core/job_id.h"
#include "pipeline/jobmanager/job_manager.h"
#include "support/context.h"

namespace quorvex::cmd {

class AbortGate final : public DueAbort {
 public:
  struct Deps {
    const core::JobIDCell& jobID;           // the pipeline's job ID, empty until the job exists
    const jobmanager::JobManager& tracker;  // knows whether the job has ended
    jobmanager::JobManager& aborter;        // sends the abort request
    lumber::Logger& logger;
    // The abort request's whole time: a service that does not answer must
    // not hold the interrupted run.
    std::chrono::milliseconds abortLimit{std::chrono::seconds(10)};
  };

  enum class Outcome {
    NoJob,       // no job exists yet: nothing was sent, a later call may send
    JobEnded,    // the job had ended: nothing was or will be sent
    Aborted,     // the service answered the abort
    Failed,      // the abort request failed
    Unanswered,  // `bound` ended while the abort on its way waited for its answer
  };

  explicit AbortGate(Deps deps) : deps_(deps) {}

  // Sends the job's abort, once for the gate's life, under `bound` and at
  // most the abort limit; a call while it is on its way waits for its answer
  // while `bound` lasts. The sender logs "Job aborted" when the service
  // answered it, else the failure.
  Outcome Abort(const support::Context& bound);

  void SettleBy(std::chrono::steady_clock::time_point deadline) override;

 private:
  enum class State { Open, Sending, Closed };

  Deps deps_;
  std::mutex mu_;
  std::condition_variable answered_;
  State state_ = State::Open;
  Outcome outcome_ = Outcome::NoJob;  // once Closed
};

}  // namespace quorvex::cmd
