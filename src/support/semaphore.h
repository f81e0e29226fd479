// WeightedSemaphore: limits the combined weight of work in progress.
// Waiters are served first come, first served, so a large request is not
// starved by a stream of small ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

#include "support/context.h"
#include "support/error.h"
#include "support/peek.h"

namespace quorvex::support {

class WeightedSemaphore {
 public:
  explicit WeightedSemaphore(int64_t capacity);
  WeightedSemaphore(const WeightedSemaphore&) = delete;
  WeightedSemaphore& operator=(const WeightedSemaphore&) = delete;

  // Blocks until `n` can be taken; returns ctx.Err() (taking nothing) when
  // ctx is done first or already. A request larger than the capacity can only
  // end through the context.
  error Acquire(const Context& ctx, int64_t n);
  // Gives back `n` taken earlier and serves the waiters that now fit.
  void Release(int64_t n);

 private:
  // Tests wait until a request queues.
  friend struct testing::Peek<WeightedSemaphore>;

  struct Waiter {
    int64_t n;
    bool granted = false;
  };

  void GrantLocked();

  const int64_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int64_t used_ = 0;
  std::list<Waiter> waiters_;
};

}  // namespace quorvex::support
