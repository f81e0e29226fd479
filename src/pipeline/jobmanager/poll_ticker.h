// The clock of the polling job tracker: ticks on a fixed grid from its start,
// the first one interval after it. A tick that falls due while the tracker
// is busy (a poll with long retries) is kept, so the next poll follows at
// once; further ticks missed meanwhile are dropped, and the grid stays.
#pragma once

#include <chrono>

#include "support/context.h"

namespace quorvex::jobmanager {

class PollTicker {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PollTicker(Clock::duration interval) : interval_(interval), next_(Clock::now() + interval) {}

  // Waits for the next tick; false when `ctx` ended first.
  bool Wait(const support::Context& ctx) {
    const auto now = Clock::now();
    if (next_ > now) {
      if (ctx.WaitFor(next_ - now)) return false;
    } else if (ctx.Done()) {
      return false;
    }
    const auto fired = Clock::now();
    if (interval_ <= Clock::duration::zero()) {
      next_ = fired;
      return true;
    }
    do {
      next_ += interval_;
    } while (next_ <= fired);
    return true;
  }

 private:
  Clock::duration interval_;
  Clock::time_point next_;
};

}  // namespace quorvex::jobmanager
