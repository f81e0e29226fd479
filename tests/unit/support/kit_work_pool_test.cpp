/*
 * Tests RunPool, which calls a function once for each index in [0, count) on up to the given
 * number of workers and returns a PoolOutcome holding one error per item and a startFailure for
 * threads that could not start. Runs records, under its mutex, which threads ran items and how
 * often each ran, so tests check once-each and thread counts; HeldWork keeps items running until
 * the test releases them one at a time, to observe concurrency. Item errors, thrown exceptions,
 * context cancellation and the caller taking over work when threads fail to start are covered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/held_work.h"
#include "common/no_new_threads.h"
#include "common/wait_until.h"
#include "support/format.h"
#include "support/work_pool.h"

namespace quorvex::support {
namespace {

using quorvex::testing::WaitUntil;

// Which threads ran the items, and how many times each item ran.
struct Runs {
  // Guards both containers, since Ran is called from several workers at once.
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::vector<int> times;
  // One zero counter per item, so Ran(i) needs i below the count given here.
  explicit Runs(size_t count) : times(count, 0) {}
  void Ran(size_t i) {
    std::lock_guard<std::mutex> lock(mu);
    threads.insert(std::this_thread::get_id());
    ++times[i];
  }
};

// mostThreads bounds the distinct thread ids: 3 items on 8 workers may use only 3 threads, and 0
// workers still runs on 1; items with i % 7 == 3, such as 3, 10 and 17, fail and must report the
// error at their own index.
TEST(KitWorkPool, EveryItemRunsOnceOnNoMoreThreadsThanWorkers) {
  struct Case {
    size_t count;
    int workers;
    size_t mostThreads;
  };
  for (const Case& c :
       {Case{0, 4, 0}, Case{1, 4, 1}, Case{3, 8, 3}, Case{1000, 4, 4}, Case{50, 1, 1}, Case{20, 0, 1}}) {
    Runs runs(c.count);
    PoolOutcome outcome = RunPool(Context::Background(), c.count, c.workers, [&](size_t i) -> error {
      runs.Ran(i);
      return i % 7 == 3 ? Errorf("item %d failed", i) : nullptr;
    });
    const std::string name = std::to_string(c.count) + " items on " + std::to_string(c.workers) + " workers";
    EXPECT_FALSE(outcome.startFailure) << name;
    ASSERT_EQ(outcome.items.size(), c.count) << name;
    for (size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(runs.times[i], 1) << name << ", item " << i;
      if (i % 7 == 3) {
        EXPECT_EQ(outcome.items[i].Error(), "item " + std::to_string(i) + " failed") << name;
      } else {
        EXPECT_FALSE(outcome.items[i]) << name << ", item " << i;
      }
    }
    EXPECT_LE(runs.threads.size(), c.mostThreads) << name;
    // With one worker or none, items must run on the calling thread itself.
    if (c.count > 0 && c.workers <= 1) {
      EXPECT_TRUE(runs.threads.contains(std::this_thread::get_id())) << name;
    }
  }
}

// RunPool runs on its own thread because it blocks until every item ends while this thread
// releases them; min(3, 12 - i) running means 3 until only 2, then 1, remain.
TEST(KitWorkPool, AtMostTheWorkersRunAtOnceAndAllOfThemDo) {
  constexpr size_t kItems = 12;
  constexpr int kWorkers = 3;
  quorvex::testing::HeldWork work;
  PoolOutcome outcome;
  std::thread caller([&] {
    outcome = RunPool(Context::Background(), kItems, kWorkers, [&](size_t) -> error {
      work.Run();
      return nullptr;
    });
  });
  for (size_t i = 0; i < kItems; ++i) {
    EXPECT_TRUE(WaitUntil([&] { return work.running() == static_cast<int>(std::min<size_t>(kWorkers, kItems - i)); }))
        << "after " << i << " items ended";
    work.ReleaseOne();
  }
  caller.join();
  EXPECT_EQ(work.peak(), kWorkers);
  EXPECT_EQ(work.started(), static_cast<int>(kItems));
}

// A thrown runtime_error becomes an error with its message and bad_alloc becomes "out of memory",
// while the other items still succeed.
TEST(KitWorkPool, AnItemThatThrowsFailsAloneWithWhatItThrew) {
  PoolOutcome outcome = RunPool(Context::Background(), 4, 2, [](size_t i) -> error {
    if (i == 1) throw std::runtime_error("broken item");
    if (i == 2) throw std::bad_alloc();
    return nullptr;
  });
  ASSERT_EQ(outcome.items.size(), 4u);
  EXPECT_FALSE(outcome.items[0]);
  EXPECT_EQ(outcome.items[1].Error(), "broken item");
  EXPECT_EQ(outcome.items[2].Error(), "out of memory");
  EXPECT_FALSE(outcome.items[3]);
}

TEST(KitWorkPool, ItemsNotTakenWhenTheContextEndsFailWithItsError) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> ran{0};
  // One worker: the third item ends the context, so the items after it are
  // never taken; the one under way ends as its work does.
  PoolOutcome outcome = RunPool(ctx, 6, 1, [&, &cancel = cancel](size_t i) -> error {
    ++ran;
    if (i == 2) cancel();
    return nullptr;
  });
  // Items 0 to 2 run and item 2 cancels; items 3 to 5 never run and report Canceled.
  EXPECT_EQ(ran.load(), 3);
  ASSERT_EQ(outcome.items.size(), 6u);
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(outcome.items[i]) << i;
  for (size_t i = 3; i < 6; ++i) EXPECT_TRUE(Is(outcome.items[i], Canceled)) << i;
}

TEST(KitWorkPool, WorkersThatCannotStartLeaveTheWorkToTheCaller) {
  Runs runs(40);
  PoolOutcome outcome;
  {
    // NoNewThreads makes thread starts fail while in scope, where the platform allows it; all 40
    // items must still run once each, only on this thread, with startFailure reported.
    quorvex::testing::NoNewThreads limit;
    if (!limit.Available()) GTEST_SKIP() << "no way here to make a thread fail to start";
    outcome = RunPool(Context::Background(), 40, 8, [&](size_t i) -> error {
      runs.Ran(i);
      return nullptr;
    });
  }
  ASSERT_TRUE(outcome.startFailure);
  EXPECT_NE(outcome.startFailure.Error().find("cannot start a thread"), std::string::npos)
      << outcome.startFailure.Error();
  for (size_t i = 0; i < 40; ++i) {
    EXPECT_FALSE(outcome.items[i]) << i;
    EXPECT_EQ(runs.times[i], 1) << i;
  }
  EXPECT_EQ(runs.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
}  // namespace quorvex::support
