#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/held_work.h"
#include "common/wait_until.h"
#include "support/semaphore.h"

namespace quorvex::support {
namespace {

using namespace std::chrono_literals;
using quorvex::testing::WaitUntil;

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
      return work.running() == std::min(3, left) && sem.Waiters() == static_cast<size_t>(std::max(0, left - 3));
    })) << "after "
        << i << " workers ended";
    work.ReleaseOne();
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(work.peak(), 3);
  EXPECT_TRUE(sem.TryAcquire(3));  // everything was given back
}

TEST(KitSemaphore, WeightsAddUp) {
  WeightedSemaphore sem(10);
  EXPECT_FALSE(sem.Acquire(Context::Background(), 7));
  EXPECT_FALSE(sem.TryAcquire(4));
  EXPECT_TRUE(sem.TryAcquire(3));
  EXPECT_FALSE(sem.TryAcquire(1));
  sem.Release(7);
  EXPECT_TRUE(sem.TryAcquire(7));
}

TEST(KitSemaphore, AcquireReturnsTheContextsError) {
  WeightedSemaphore sem(1);
  ASSERT_TRUE(sem.TryAcquire(1));

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&] {
    EXPECT_TRUE(WaitUntil([&] { return sem.Waiters() == 1; }));
    cancel();
  });
  EXPECT_TRUE(Is(sem.Acquire(ctx, 1), Canceled));
  canceller.join();

  auto [timed, cancelTimed] = WithTimeout(Context::Background(), 10ms);
  EXPECT_TRUE(Is(sem.Acquire(timed, 1), DeadlineExceeded));

  // Failed waits took nothing.
  sem.Release(1);
  EXPECT_TRUE(sem.TryAcquire(1));
}

TEST(KitSemaphore, DoneContextFailsEvenWithRoomLeft) {
  WeightedSemaphore sem(5);
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(Is(sem.Acquire(ctx, 1), Canceled));
  EXPECT_TRUE(sem.TryAcquire(5));
}

TEST(KitSemaphore, LargerThanCapacityEndsOnlyThroughTheContext) {
  WeightedSemaphore sem(2);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10ms);
  EXPECT_TRUE(Is(sem.Acquire(ctx, 3), DeadlineExceeded));
}

TEST(KitSemaphore, WaitersAreServedInOrder) {
  WeightedSemaphore sem(4);
  ASSERT_TRUE(sem.TryAcquire(3));
  auto [bigCtx, cancelBig] = WithCancel(Context::Background());
  std::atomic<bool> bigDone{false};
  std::atomic<bool> smallDone{false};
  std::thread big([&] {
    EXPECT_TRUE(Is(sem.Acquire(bigCtx, 4), Canceled));
    bigDone = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return sem.Waiters() == 1; }));  // the large request queues first
  std::thread small([&] {
    EXPECT_FALSE(sem.Acquire(Context::Background(), 1));
    smallDone = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return sem.Waiters() == 2; }));
  // One unit is free, but the queued large request comes first.
  EXPECT_FALSE(smallDone.load());
  EXPECT_FALSE(sem.TryAcquire(1));
  cancelBig();
  big.join();
  small.join();
  EXPECT_TRUE(smallDone.load());
  sem.Release(4);
  EXPECT_TRUE(sem.TryAcquire(4));
}

}  // namespace
}  // namespace quorvex::support
