/*
 * Implements WeightedSemaphore with one mutex and condition variable: Acquire takes capacity at
 * once only when nobody is queued, otherwise appends a Waiter and sleeps until GrantLocked marks
 * it granted or its context ends, and Release returns capacity and calls GrantLocked to serve the
 * queue in order.
 */
#include "support/semaphore.h"

#include <cassert>

namespace quorvex::support {

WeightedSemaphore::WeightedSemaphore(int64_t capacity) : capacity_(capacity) {}

error WeightedSemaphore::Acquire(const Context& ctx, int64_t n) {
  bool ctxDone = false;
  CancelRegistration watch = ctx.OnDone([this, &ctxDone] {
    std::lock_guard<std::mutex> lock(mu_);
    ctxDone = true;
    cv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu_);
  if (ctxDone) {
    lock.unlock();
    return ctx.Err();
  }
  // Requiring an empty queue keeps a newcomer from passing waiters that are already queued.
  if (waiters_.empty() && used_ + n <= capacity_) {
    used_ += n;
    return nullptr;
  }
  auto me = waiters_.insert(waiters_.end(), Waiter{n});
  cv_.wait(lock, [&] { return me->granted || ctxDone; });
  // A grant wins over a done context, because GrantLocked has already counted n in used_.
  if (me->granted) {
    waiters_.erase(me);
    return nullptr;
  }
  waiters_.erase(me);
  // A large request ahead of others may have held back smaller ones that fit.
  GrantLocked();
  lock.unlock();
  return ctx.Err();
}

void WeightedSemaphore::Release(int64_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  used_ -= n;
  assert(used_ >= 0 && "WeightedSemaphore released more than held");
  GrantLocked();
}

void WeightedSemaphore::GrantLocked() {
  bool any = false;
  for (auto& w : waiters_) {
    if (w.granted) continue;
    // Stopping at the first waiter that does not fit keeps the order: with capacity 10, 6 used and
    // waiters asking 5 then 2, neither is granted.
    if (used_ + w.n > capacity_) break;
    used_ += w.n;
    w.granted = true;
    any = true;
  }
  if (any) cv_.notify_all();
}

}  // namespace quorvex::support
