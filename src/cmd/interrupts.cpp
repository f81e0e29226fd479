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

Interrupts::Verdict Interrupts::Take(const platform::TakenSignal& signal) {
  const bool outputClosed = signal.number == platform::kOutputClosed;
  DueAbort* due = nullptr;
  bool sayStopping = false;
  {
    std::lock_guard lock(mu_);
    if (outputClosed && runs_ == 0) return Verdict::EndNow;
    if (!first_) {
      first_ = signal.takenAt;
      sayStopping = runs_ > 0;
    } else {
      if (signal.takenAt - *first_ <= timings_.sameInterrupt) return Verdict::Continue;
      if (outputClosed || platform::IsHangup(signal.number)) return Verdict::Continue;
      if (due_ == nullptr) return Verdict::EndNow;
      due = due_;
      ++settling_;
    }
  }
  if (due == nullptr) {
    if (sayStopping) (void)platform::WriteOutput(notices_, kStopping);
    cancelRoot_();
    return Verdict::Continue;
  }
  due->SettleBy(signal.takenAt + timings_.abortBound);
  {
    std::lock_guard lock(mu_);
    --settling_;
  }
  settled_.notify_all();
  return Verdict::EndNow;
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
  settled_.wait(lock, [this] { return settling_ == 0; });
}

Interrupts::Registration::Registration(Registration&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), due_(other.due_) {}

Interrupts::Registration::~Registration() {
  if (owner_ != nullptr) owner_->Leave(due_);
}

}  // namespace quorvex::cmd
