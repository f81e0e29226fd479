// WaitGroup: waits for a number of tasks to finish. Add before starting a
// task, Done when it ends, Wait (or WaitFor) for the count to reach zero.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorvex::support {

class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  // Adds `n` (may be negative) to the count. The count must never go below
  // zero; reaching zero wakes every waiter.
  void Add(int n = 1);
  // Add(-1).
  void Done();
  // Blocks until the count is zero.
  void Wait();
  // As Wait, for at most `timeout`; false on time-out.
  bool WaitFor(std::chrono::steady_clock::duration timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long count_ = 0;
};

}  // namespace quorvex::support
