/*
 * Counts outstanding tasks under one mutex and wakes all waiters on the condition variable when
 * the count reaches zero. A count driven below zero is clamped to zero when asserts are off.
 */
#include "support/wait_group.h"

#include <cassert>

#include "support/context_time.h"

namespace quorvex::support {

void WaitGroup::Add(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  count_ += n;
  assert(count_ >= 0 && "WaitGroup count below zero");
  if (count_ <= 0) {
    count_ = 0;
    cv_.notify_all();
  }
}

void WaitGroup::Done() {
  Add(-1);
}

void WaitGroup::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return count_ == 0; });
}

bool WaitGroup::WaitFor(std::chrono::steady_clock::duration timeout) {
  const auto until = TimeAfter(timeout);
  std::unique_lock<std::mutex> lock(mu_);
  // With no deadline from TimeAfter, it waits without limit and always reports true.
  if (!until) {
    cv_.wait(lock, [&] { return count_ == 0; });
    return true;
  }
  return cv_.wait_until(lock, *until, [&] { return count_ == 0; });
}

}  // namespace quorvex::support
