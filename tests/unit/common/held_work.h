// Work that runs until the test lets it go, for tests of what bounds
// concurrency: each piece takes a ticket as it starts and is counted while it
// runs; the most that ran at once is kept. The test releases the pieces one
// by one, in the order they started.
#pragma once

#include <gtest/gtest.h>

#include <atomic>

#include "common/wait_until.h"

namespace quorvex::testing {

class HeldWork {
 public:
  // One piece of work: it ends once the test has released every piece that
  // started before it, and this one.
  void Run() {
    const int ticket = started_++;
    const int now = ++running_;
    int seen = peak_.load();
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {}
    EXPECT_TRUE(WaitUntil([&] { return released_.load() > ticket; }));
    running_--;
  }
  // Lets the oldest piece still held end.
  void ReleaseOne() { released_++; }

  int running() const { return running_.load(); }
  int started() const { return started_.load(); }
  int peak() const { return peak_.load(); }

 private:
  std::atomic<int> running_{0};
  std::atomic<int> peak_{0};
  std::atomic<int> started_{0};
  std::atomic<int> released_{0};
};

}  // namespace quorvex::testing
