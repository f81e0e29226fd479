#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/err_group.h"

namespace quorvex::support {
namespace {

using namespace std::chrono_literals;

TEST(KitErrGroup, FirstErrorWinsAndCancelsSiblings) {
  const error first = New("first");
  const error later = New("later");
  ErrGroup group;
  error siblingSaw;
  group.Go([&]() -> error {
    // Blocks until the failure below cancels the group.
    if (!group.context().WaitFor(5s)) return New("sibling was never cancelled");
    siblingSaw = group.context().Err();
    return later;
  });
  group.Go([&]() -> error {
    std::this_thread::sleep_for(10ms);
    return first;
  });
  error err = group.Wait();
  EXPECT_TRUE(Is(err, first));
  EXPECT_TRUE(Is(siblingSaw, Canceled));
}

TEST(KitErrGroup, NoErrorIsNilAndWaitEndsTheContext) {
  ErrGroup group;
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) {
    group.Go([&]() -> error {
      ran++;
      return nullptr;
    });
  }
  EXPECT_FALSE(group.Wait());
  EXPECT_EQ(ran.load(), 5);
  EXPECT_TRUE(group.context().Done());
}

TEST(KitErrGroup, ParentCancellationReachesTasks) {
  auto [parent, cancel] = WithCancel(Context::Background());
  ErrGroup group(parent);
  group.Go([&]() -> error {
    group.context().WaitFor(5s);
    return group.context().Err();
  });
  cancel();
  EXPECT_TRUE(Is(group.Wait(), Canceled));
}

TEST(KitErrGroup, LimitBoundsConcurrentTasks) {
  ErrGroup group;
  group.SetLimit(2);
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> ran{0};
  for (int i = 0; i < 6; ++i) {
    group.Go([&]() -> error {
      int now = ++running;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(5ms);
      running--;
      ran++;
      return nullptr;
    });
  }
  EXPECT_FALSE(group.Wait());
  EXPECT_EQ(ran.load(), 6);
  EXPECT_LE(peak.load(), 2);
}

TEST(KitErrGroup, ThrowingTaskBecomesItsError) {
  ErrGroup group;
  group.Go([]() -> error { throw std::runtime_error("boom"); });
  error err = group.Wait();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "boom");
}

TEST(KitErrGroup, DestructorWaitsForTasks) {
  std::atomic<bool> finished{false};
  {
    ErrGroup group;
    group.Go([&]() -> error {
      std::this_thread::sleep_for(20ms);
      finished = true;
      return nullptr;
    });
  }
  EXPECT_TRUE(finished.load());
}

TEST(KitErrGroup, TasksMayStartMoreTasks) {
  ErrGroup group;
  std::atomic<int> ran{0};
  group.Go([&]() -> error {
    group.Go([&]() -> error {
      std::this_thread::sleep_for(5ms);
      ran++;
      return nullptr;
    });
    ran++;
    return nullptr;
  });
  EXPECT_FALSE(group.Wait());
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace quorvex::support
