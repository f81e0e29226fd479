#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "common/kit_peek.h"
#include "common/no_new_threads.h"
#include "common/wait_until.h"
#include "support/err_group.h"

namespace quorvex::support {
namespace {

using namespace std::chrono_literals;
using quorvex::testing::WaitUntil;

TEST(KitErrGroup, FirstErrorWins) {
  const error first = New("first");
  const error later = New("later");
  ErrGroup group;
  ASSERT_FALSE(group.Go([&]() -> error { return first; }));
  EXPECT_TRUE(Is(group.Wait(), first));
  // A task that fails after it keeps the group's error as it was.
  ASSERT_FALSE(group.Go([&]() -> error { return later; }));
  EXPECT_TRUE(Is(group.Wait(), first));
}

TEST(KitErrGroup, NoErrorIsNil) {
  ErrGroup group;
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(group.Go([&]() -> error {
      ran++;
      return nullptr;
    }));
  }
  EXPECT_FALSE(group.Wait());
  EXPECT_EQ(ran.load(), 5);
}

TEST(KitErrGroup, ThrowingTaskBecomesItsError) {
  ErrGroup group;
  ASSERT_FALSE(group.Go([]() -> error { throw std::runtime_error("boom"); }));
  error err = group.Wait();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "boom");
}

TEST(KitErrGroup, DestructorWaitsForTasks) {
  std::atomic<bool> finished{false};
  {
    ErrGroup group;
    ASSERT_FALSE(group.Go([&]() -> error {
      // Nothing outside the group can tell that its destructor has begun to
      // wait, so only time keeps this task running past the end of the scope.
      std::this_thread::sleep_for(20ms);
      finished = true;
      return nullptr;
    }));
  }
  EXPECT_TRUE(finished.load());
}

TEST(KitErrGroup, TasksMayStartMoreTasks) {
  ErrGroup group;
  std::atomic<int> ran{0};
  std::atomic<bool> outerEnded{false};
  ASSERT_FALSE(group.Go([&]() -> error {
    EXPECT_FALSE(group.Go([&]() -> error {
      // Still running after the task that started it has ended.
      EXPECT_TRUE(WaitUntil([&] { return outerEnded.load(); }));
      ran++;
      return nullptr;
    }));
    ran++;
    outerEnded = true;
    return nullptr;
  }));
  EXPECT_FALSE(group.Wait());
  EXPECT_EQ(ran.load(), 2);
}

TEST(KitErrGroup, ATaskWhoseThreadCannotStartIsTheCallersErrorAndTheGroups) {
  ErrGroup group;
  std::atomic<bool> ran{false};
  error notStarted;
  {
    quorvex::testing::NoNewThreads limit;
    if (!limit.Available()) GTEST_SKIP() << "no way here to make a thread fail to start";
    notStarted = group.Go([&]() -> error {
      ran = true;
      return nullptr;
    });
  }
  ASSERT_TRUE(notStarted);
  EXPECT_NE(notStarted.Error().find("cannot start a thread"), std::string::npos) << notStarted.Error();
  // The group goes on: a later task starts, and the failure is the group's.
  EXPECT_FALSE(group.Go([] { return error(); }));
  EXPECT_TRUE(Is(group.Wait(), notStarted));
  EXPECT_FALSE(ran.load());
}

TEST(KitErrGroup, TheThreadsOfEndedTasksAreJoinedAsTheGroupGoesOn) {
  ErrGroup group;
  // One task after another, each begun once the group has seen the one
  // before end: each start joins the thread of the task before, so the group
  // holds only the last ended one.
  for (int i = 0; i < 200; ++i) {
    ASSERT_FALSE(group.Go([]() -> error { return nullptr; }));
    ASSERT_TRUE(WaitUntil([&] { return quorvex::testing::TasksRunning(group) == 0; }));
    ASSERT_EQ(quorvex::testing::ThreadsHeld(group), 1u) << "after task " << i;
  }
  EXPECT_FALSE(group.Wait());
  EXPECT_EQ(quorvex::testing::ThreadsHeld(group), 0u);
}

}  // namespace
}  // namespace quorvex::support
