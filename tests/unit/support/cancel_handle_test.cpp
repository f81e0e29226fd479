#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>

#include "support/context.h"

namespace quorvex::support {
namespace {

using namespace std::chrono_literals;

TEST(CancelHandle, DestroyingTheHandleCancelsTheContextAndItsChildren) {
  std::optional<Context> ctx, child, timed;
  {
    auto [c, cancel] = WithCancel(Context::Background());
    ctx = c;
    child = WithCancel(c).first;  // its own handle is dropped: done at once
    EXPECT_TRUE(Is(child->Err(), Canceled));
    auto [t, cancelTimed] = WithTimeout(c, 1h);
    timed = t;
    EXPECT_FALSE(ctx->Done());
    EXPECT_FALSE(timed->Done());
  }
  EXPECT_TRUE(Is(ctx->Err(), Canceled));
  // Ended by its handle, not by its (far) deadline.
  EXPECT_TRUE(Is(timed->Err(), Canceled));
}

TEST(CancelHandle, MovingHandsOverTheCancelling) {
  auto [first, cancelFirst] = WithCancel(Context::Background());
  auto [second, cancelSecond] = WithCancel(Context::Background());
  CancelHandle holder = std::move(cancelFirst);
  cancelFirst();  // moved from: cancels nothing
  { CancelHandle gone = std::move(cancelFirst); }
  EXPECT_FALSE(first.Done());

  holder = std::move(cancelSecond);  // the context held so far is cancelled
  EXPECT_TRUE(Is(first.Err(), Canceled));
  EXPECT_FALSE(second.Done());
  holder();
  holder();
  EXPECT_TRUE(Is(second.Err(), Canceled));

  CancelHandle empty;
  empty();  // nothing to cancel
}

}  // namespace
}  // namespace quorvex::support
