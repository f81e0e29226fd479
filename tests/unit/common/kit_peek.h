// What the concurrency kit's objects keep to themselves, read for tests that
// must wait until a thread blocks on one of them.
#pragma once

#include <cstddef>
#include <mutex>

#include "support/channel.h"
#include "support/err_group.h"
#include "support/peek.h"
#include "support/semaphore.h"

namespace quorvex::testing {

template <class T>
struct Peek<support::Channel<T>> {
  static size_t BlockedReceivers(const support::Channel<T>& ch) {
    std::lock_guard<std::mutex> lock(ch.mu_);
    return ch.blockedReceivers_;
  }
  static size_t Watchers(const support::Channel<T>& ch) {
    std::lock_guard<std::mutex> lock(ch.mu_);
    return ch.waiters_.size();
  }
  static size_t Capacity(const support::Channel<T>& ch) { return ch.capacity_; }
};

template <>
struct Peek<support::WeightedSemaphore> {
  static size_t Waiters(const support::WeightedSemaphore& sem) {
    std::lock_guard<std::mutex> lock(sem.mu_);
    return sem.waiters_.size();
  }
};

template <>
struct Peek<support::ErrGroup> {
  static size_t Threads(support::ErrGroup& group) {
    std::lock_guard<std::mutex> lock(group.mu_);
    return group.running_.size() + group.ended_.size();
  }
  static size_t Running(support::ErrGroup& group) {
    std::lock_guard<std::mutex> lock(group.mu_);
    return group.running_.size();
  }
};

// The thread handles a group holds: its running tasks' and the ended ones
// it has not joined yet.
inline size_t ThreadsHeld(support::ErrGroup& group) {
  return Peek<support::ErrGroup>::Threads(group);
}

// The tasks of a group that have not ended yet.
inline size_t TasksRunning(support::ErrGroup& group) {
  return Peek<support::ErrGroup>::Running(group);
}

// Threads blocked in Receive at the moment of the call.
template <class T>
size_t BlockedReceivers(const support::Channel<T>& ch) {
  return Peek<support::Channel<T>>::BlockedReceivers(ch);
}

// Selects watching the channel at the moment of the call.
template <class T>
size_t Watchers(const support::Channel<T>& ch) {
  return Peek<support::Channel<T>>::Watchers(ch);
}

template <class T>
size_t Capacity(const support::Channel<T>& ch) {
  return Peek<support::Channel<T>>::Capacity(ch);
}

// Requests queued in Acquire at the moment of the call.
inline size_t Waiters(const support::WeightedSemaphore& sem) {
  return Peek<support::WeightedSemaphore>::Waiters(sem);
}

}  // namespace quorvex::testing
