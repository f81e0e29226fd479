#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/wait_until.h"
#include "support/wait_group.h"

namespace quorvex::support {
namespace {

using namespace std::chrono_literals;
using quorvex::testing::WaitUntil;

TEST(KitWaitGroup, WaitForTimesOutWhileTasksRun) {
  WaitGroup wg;
  wg.Add();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wg.WaitFor(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  wg.Done();
  EXPECT_TRUE(wg.WaitFor(0ms));
}

TEST(KitWaitGroup, WaitForSucceedsWhenTasksFinish) {
  WaitGroup wg;
  std::atomic<bool> waiting{false};
  std::atomic<int> finished{0};
  std::vector<std::thread> tasks;
  wg.Add(3);
  for (int i = 0; i < 3; ++i) {
    tasks.emplace_back([&] {
      // Finish once the group is about to be waited on, so that the wait is
      // usually woken rather than finding the count at zero.
      EXPECT_TRUE(WaitUntil([&] { return waiting.load(); }));
      finished++;
      wg.Done();
    });
  }
  waiting = true;
  EXPECT_TRUE(wg.WaitFor(quorvex::testing::kWaitPatience));
  EXPECT_EQ(finished.load(), 3);
  wg.Wait();  // already zero: returns at once
  for (auto& t : tasks) t.join();
}

TEST(KitWaitGroup, EmptyGroupIsDone) {
  WaitGroup wg;
  wg.Wait();
  EXPECT_TRUE(wg.WaitFor(0ms));
  EXPECT_TRUE(wg.WaitFor(std::chrono::steady_clock::duration::max()));
}

}  // namespace
}  // namespace quorvex::support
