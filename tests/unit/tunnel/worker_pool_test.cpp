#include "tunnel/httpserver/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/no_new_threads.h"
#include "common/wait_until.h"

namespace quorvex::httpserver {
namespace {

// A connection whose worker cannot start is still served: by the thread that
// hands it over, when no worker is there to take it.
TEST(WorkerPoolTest, AJobWhoseWorkerCannotStartRunsOnTheCaller) {
  WorkerPool pool(4);
  std::thread::id ranOn;
  {
    quorvex::testing::NoNewThreads limit;
    if (!limit.Available()) GTEST_SKIP() << "no way here to make a thread fail to start";
    pool.Add([&] { ranOn = std::this_thread::get_id(); });
  }
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  // Once threads start again, a worker takes the next job.
  std::atomic<bool> ranElsewhere{false};
  const auto caller = std::this_thread::get_id();
  pool.Add([&] { ranElsewhere = std::this_thread::get_id() != caller; });
  EXPECT_TRUE(quorvex::testing::WaitUntil([&] { return ranElsewhere.load(); }));
  pool.Shutdown();
}

}  // namespace
}  // namespace quorvex::httpserver
