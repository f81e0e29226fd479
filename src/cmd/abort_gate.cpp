#include "cmd/abort_gate.h"

#include <algorithm>
#include <string>

#include "foundation/lumber/logger.h"
#include "support/format.h"

namespace quorvex::cmd {
namespace {

using Clock = std::chrono::steady_clock;

// A wait as the user reads it: whole seconds, or milliseconds below one.
std::string Said(std::chrono::nanoseconds waited) {
  using namespace std::chrono;
  if (waited < seconds(1)) return support::Sprintf("%d ms", duration_cast<milliseconds>(waited).count());
  return support::Sprintf("%d s", duration_cast<seconds>(waited + milliseconds(500)).count());
}

}  // namespace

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
  sentAt_ = Clock::now();
  const Clock::time_point sentAt = sentAt_;
  lock.unlock();

  deps_.logger.Debugf("Sending request to abort job");
  support::error err;
  bool timeUp = false;
  {
    auto [ctx, stop] = support::WithTimeout(bound, deps_.abortLimit);
    err = deps_.aborter.AbortJob(ctx, jobID);
    // The request's own time-out may end it a moment before the context.
    timeUp = err && (ctx.Done() || Clock::now() - sentAt >= deps_.abortLimit);
  }
  Outcome outcome = Outcome::Aborted;
  if (timeUp) {
    outcome = Outcome::Unanswered;
    SayUnanswered(std::min<std::chrono::nanoseconds>(Clock::now() - sentAt, deps_.abortLimit));
  } else if (err) {
    outcome = Outcome::Failed;
    deps_.logger.Errorf("Unable to abort job: %s", err);
  } else {
    deps_.logger.Infof("Job aborted");
  }

  lock.lock();
  state_ = State::Closed;
  outcome_ = outcome;
  answered_.notify_all();
  return outcome_;
}

void AbortGate::SettleBy(Clock::time_point deadline) {
  auto [bound, stop] = support::WithDeadline(support::Context::Background(), deadline);
  if (Abort(bound) != Outcome::Unanswered) return;
  // The sender still waits for its answer, and the process ends now.
  std::unique_lock lock(mu_);
  if (state_ != State::Sending) return;
  const Clock::time_point sentAt = sentAt_;
  lock.unlock();
  SayUnanswered(Clock::now() - sentAt);
}

void AbortGate::AbortJob() {
  (void)Abort(support::Context::Background());
}

void AbortGate::SayUnanswered(std::chrono::nanoseconds waited) {
  deps_.logger.Errorf("Unable to abort job: the service did not answer the abort within %s: the job may still run",
                      Said(waited));
}

}  // namespace quorvex::cmd
