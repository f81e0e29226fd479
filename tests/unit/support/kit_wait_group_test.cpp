#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/wait_group.h"

namespace quorvex::support {
namespace {

using namespace std::chrono_literals;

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
  std::atomic<int> finished{0};
  std::vector<std::thread> tasks;
  wg.Add(3);
  for (int i = 0; i < 3; ++i) {
    tasks.emplace_back([&, i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5 * i));
      finished++;
      wg.Done();
    });
  }
  EXPECT_TRUE(wg.WaitFor(2s));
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
