/*
 * Turns each message the bridge delivers into a verdict: the first interrupt cancels the root
 * context, and a later distinct one settles the owed abort and ends the process. Registrations
 * count the runs under way and name the due abort. All shared state sits under one mutex, and the
 * notice, the cancel and the settling run outside it.
 */
#include "cmd/interrupts.h"

#include <tuple>
#include <utility>

#include "platform/console_output.h"

namespace quorvex::cmd {

namespace {

constexpr std::string_view kStopping = "Stopping the run. Press Ctrl-C again to end it at once.\n";

}  // namespace

Interrupts::Interrupts(std::FILE* notices, InterruptTimings timings) : notices_(notices), timings_(timings) {
  std::tie(root_, cancelRoot_) = support::WithCancel(support::Context::Background());
}

Interrupts::Verdict Interrupts::Take(const platform::BridgeMessage& message) {
  const bool outputClosed = message.OutputClosed();
  DueAbort* due = nullptr;
  bool sayStopping = false;
  {
    std::lock_guard lock(mu_);
    if (outputClosed) {
      // Taken by a run that asked, then delivered by the bridge too.
      if (outputClosed_) return Verdict::Continue;
      outputClosed_ = true;
      // A closed output with no run registered ends at once; with a run, it becomes the first
      // interrupt below, but says no stopping notice.
      if (runs_ == 0) return Verdict::EndNow;
    }
    if (!first_) {
      first_ = message.takenAt;
      // Nobody pressed anything for a closed output: its log says it.
      sayStopping = runs_ > 0 && !outputClosed;
    } else {
      // With the default 100 ms, a signal 60 ms after the first is the same keypress and changes
      // nothing.
      if (message.takenAt - *first_ <= timings_.sameInterrupt) return Verdict::Continue;
      if (outputClosed || platform::IsHangup(message.signal)) return Verdict::Continue;
      if (due_ == nullptr) return Verdict::EndNow;
      due = due_;
      // Counted so that Leave on this abort's registration waits until SettleBy returns, keeping
      // the DueAbort alive meanwhile.
      ++settling_;
    }
  }
  if (due == nullptr) {
    if (sayStopping) (void)platform::WriteOutput(notices_, kStopping);
    cancelRoot_();
    return Verdict::Continue;
  }
  due->SettleBy(message.takenAt + timings_.abortBound);
  {
    std::lock_guard lock(mu_);
    --settling_;
  }
  settled_.notify_all();
  return Verdict::EndNow;
}

bool Interrupts::OutputsOpen() {
  if (platform::OutputsOpen()) return true;
  (void)Take({.kind = platform::BridgeMessage::Kind::OutputClosed, .takenAt = std::chrono::steady_clock::now()});
  return false;
}

Interrupts::Registration Interrupts::RunUnderWay() {
  std::lock_guard lock(mu_);
  ++runs_;
  return Registration(this, nullptr);
}

Interrupts::Registration Interrupts::Owe(DueAbort& abort) {
  std::lock_guard lock(mu_);
  due_ = &abort;
  return Registration(this, &abort);
}

void Interrupts::Leave(DueAbort* due) {
  std::unique_lock lock(mu_);
  if (due == nullptr) {
    --runs_;
    return;
  }
  if (due_ == due) due_ = nullptr;
  // Waits for every second interrupt already settling this abort before its owner may go away.
  settled_.wait(lock, [this] { return settling_ == 0; });
}

Interrupts::Registration::Registration(Registration&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), due_(other.due_) {}

Interrupts::Registration::~Registration() {
  if (owner_ != nullptr) owner_->Leave(due_);
}

}  // namespace quorvex::cmd
