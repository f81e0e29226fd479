#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/held_work.h"
#include "common/kit_peek.h"
#include "common/wait_until.h"
#include "support/semaphore.h"

namespace quorvex::support {
namespace {

using namespace std::chrono_literals;
using quorvex::testing::WaitUntil;

// Takes `n` of `sem`, which must be free now or soon.
bool Takes(WeightedSemaphore& sem, int64_t n) {
  auto [ctx, cancel] = WithTimeout(
      Context::Background(), std::chrono::duration_cast<std::chrono::milliseconds>(quorvex::testing::kWaitPatience));
  return !sem.Acquire(ctx, n);
}

// True when `n` of `sem` cannot be taken: the wait for it runs out.
bool Refuses(WeightedSemaphore& sem, int64_t n) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  return Is(sem.Acquire(ctx, n), DeadlineExceeded);
}

TEST(KitSemaphore, LimitsConcurrency) {
  constexpr int kWorkers = 10;
  WeightedSemaphore sem(3);
  testing::HeldWork work;
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&] {
      ASSERT_FALSE(sem.Acquire(Context::Background(), 1));
      // Each worker holds its unit until the test lets it go, in the order they got in.
      work.Run();
      sem.Release(1);
    });
  }
  for (int i = 0; i < kWorkers; ++i) {
    // Three hold a unit at once, the rest queue, until fewer than three are left.
    EXPECT_TRUE(WaitUntil([&] {
      const int left = kWorkers - i;
      return work.running() == std::min(3, left) && testing::Waiters(sem) == static_cast<size_t>(std::max(0, left - 3));
    })) << "after "
        << i << " workers ended";
    work.ReleaseOne();
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(work.peak(), 3);
  EXPECT_TRUE(Takes(sem, 3));  // everything was given back
}

TEST(KitSemaphore, WeightsAddUp) {
  WeightedSemaphore sem(10);
  EXPECT_FALSE(sem.Acquire(Context::Background(), 7));
  EXPECT_TRUE(Refuses(sem, 4));
  EXPECT_TRUE(Takes(sem, 3));
  EXPECT_TRUE(Refuses(sem, 1));
  sem.Release(7);
  EXPECT_TRUE(Takes(sem, 7));
}

TEST(KitSemaphore, AcquireReturnsTheContextsError) {
  WeightedSemaphore sem(1);
  ASSERT_TRUE(Takes(sem, 1));

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&] {
    EXPECT_TRUE(WaitUntil([&] { return testing::Waiters(sem) == 1; }));
    cancel();
  });
  EXPECT_TRUE(Is(sem.Acquire(ctx, 1), Canceled));
  canceller.join();

  auto [timed, cancelTimed] = WithTimeout(Context::Background(), 10ms);
  EXPECT_TRUE(Is(sem.Acquire(timed, 1), DeadlineExceeded));

  // Failed waits took nothing.
  sem.Release(1);
  EXPECT_TRUE(Takes(sem, 1));
}

TEST(KitSemaphore, DoneContextFailsEvenWithRoomLeft) {
  WeightedSemaphore sem(5);
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(Is(sem.Acquire(ctx, 1), Canceled));
  EXPECT_TRUE(Takes(sem, 5));
}

TEST(KitSemaphore, LargerThanCapacityEndsOnlyThroughTheContext) {
  WeightedSemaphore sem(2);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10ms);
  EXPECT_TRUE(Is(sem.Acquire(ctx, 3), DeadlineExceeded));
}

TEST(KitSemaphore, WaitersAreServedInOrder) {
  WeightedSemaphore sem(4);
  ASSERT_TRUE(Takes(sem, 3));
  auto [bigCtx, cancelBig] = WithCancel(Context::Background());
  std::atomic<bool> bigDone{false};
  std::atomic<bool> smallDone{false};
  std::thread big([&] {
    EXPECT_TRUE(Is(sem.Acquire(bigCtx, 4), Canceled));
    bigDone = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return testing::Waiters(sem) == 1; }));  // the large request queues first
  std::thread small([&] {
    EXPECT_FALSE(sem.Acquire(Context::Background(), 1));
    smallDone = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return testing::Waiters(sem) == 2; }));
  // One unit is free, but the queued large request comes first.
  EXPECT_FALSE(smallDone.load());
  EXPECT_TRUE(Refuses(sem, 1));
  cancelBig();
  big.join();
  small.join();
  EXPECT_TRUE(smallDone.load());
  sem.Release(4);
  EXPECT_TRUE(Takes(sem, 4));
}

}  // namespace
}  // namespace quorvex::support
