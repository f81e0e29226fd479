#include "cmd/abort_gate.h"

#include <string>

#include "foundation/lumber/logger.h"

namespace quorvex::cmd {

AbortGate::Outcome AbortGate::Abort(const support::Context& bound) {
  // Registered before the lock is taken: a bound already ended runs it here.
  support::CancelRegistration wake = bound.OnDone([this] {
    std::lock_guard lock(mu_);
    answered_.notify_all();
  });
  std::unique_lock lock(mu_);
  answered_.wait(lock, [&] { return state_ != State::Sending || bound.Done(); });
  if (state_ == State::Closed) return outcome_;
  if (state_ == State::Sending) return Outcome::Unanswered;

  const std::string jobID = deps_.jobID.Get();
  if (jobID.empty()) return Outcome::NoJob;
  if (deps_.tracker.JobEnded()) {
    state_ = State::Closed;
    outcome_ = Outcome::JobEnded;
    return outcome_;
  }
  state_ = State::Sending;
  lock.unlock();

  deps_.logger.Debugf("Sending request to abort job");
  support::error err;
  {
    auto [ctx, stop] = support::WithTimeout(bound, deps_.abortLimit);
    err = deps_.aborter.AbortJob(ctx, jobID);
  }
  if (err) {
    deps_.logger.Errorf("Unable to abort job: %s", err);
  } else {
    deps_.logger.Infof("Job aborted");
  }

  lock.lock();
  state_ = State::Closed;
  outcome_ = err ? Outcome::Failed : Outcome::Aborted;
  answered_.notify_all();
  return outcome_;
}

void AbortGate::SettleBy(std::chrono::steady_clock::time_point deadline) {
  auto [bound, stop] = support::WithDeadline(support::Context::Background(), deadline);
  (void)Abort(bound);
}

}  // namespace quorvex::cmd
