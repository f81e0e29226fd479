// The one abort of a run's job. Whichever of the run's signal path, a second
// interrupt and a failure of the pipeline (its tunnels, its run-time API
// server) comes first sends it; the others wait for its answer. Nothing is
// sent before the job exists, nor once it has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "cmd/interrupts.h"
#include "foundation/lumber/fwd.h"
#include "pipeline/core/job_aborter.h"
#include "pipeline/core/job_id.h"
#include "pipeline/jobmanager/job_manager.h"
#include "support/context.h"

namespace quorvex::cmd {

class AbortGate final : public DueAbort, public core::JobAborter {
 public:
  struct Deps {
    const core::JobIDCell& jobID;           // the pipeline's job ID, empty until the job exists
    const jobmanager::JobManager& tracker;  // knows whether the job has ended
    jobmanager::JobManager& aborter;        // sends the abort request
    lumber::Logger& logger;
    // The abort request's own time, counted from its sending: a service
    // that does not answer must not hold the interrupted run, and its fate
    // is said before a runner that kills 10 s after its first signal does.
    std::chrono::milliseconds abortLimit{std::chrono::seconds(5)};
  };

  enum class Outcome {
    NoJob,       // no job exists yet: nothing was sent, a later call may send
    JobEnded,    // the job had ended: nothing was or will be sent
    Aborted,     // the service answered the abort
    Failed,      // the abort request failed
    Unanswered,  // no answer came within the abort's time, or `bound` ended while it was awaited
  };

  explicit AbortGate(Deps deps) : deps_(deps) {}

  // Sends the job's abort, once for the gate's life, under `bound` and at
  // most the abort limit; a call while it is on its way waits for its answer
  // while `bound` lasts. The sender says the abort's fate on the console and
  // in the log: "Job aborted" when the service answered it, else why not
  // (no answer within its time is said as such, never as a connection
  // problem).
  Outcome Abort(const support::Context& bound);

  // A second interrupt's settling before the process ends: also says the
  // fate of an abort whose answer did not come by `deadline`.
  void SettleBy(std::chrono::steady_clock::time_point deadline) override;

  // A failure of the pipeline that ends the job's run: the abort has its
  // own time, whatever else ends meanwhile.
  void AbortJob() override;

 private:
  enum class State { Open, Sending, Closed };

  // Says that the abort sent at `sentAt_` got no answer by now.
  void SayUnanswered(std::chrono::nanoseconds waited);

  Deps deps_;
  std::mutex mu_;
  std::condition_variable answered_;
  State state_ = State::Open;
  Outcome outcome_ = Outcome::NoJob;              // once Closed
  std::chrono::steady_clock::time_point sentAt_;  // once Sending
};

}  // namespace quorvex::cmd
