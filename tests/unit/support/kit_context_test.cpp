/*
 * Tests a cancellation context. Background never ends, and WithCancel, WithTimeout and
 * WithDeadline derive children that end on their cancel handle, their deadline or their parent's
 * end. Err names the first cause as Canceled or DeadlineExceeded and keeps it. OnDone callbacks
 * live as long as the CancelRegistration returned for them. Wait and WaitFor block until the
 * context is done, and WaitFor returns false on timing out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/context.h"

namespace quorvex::support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A context with a deadline and no cancel is done only once the deadline has
// passed. Checked this way, a thread slowed past the deadline still passes.
bool NotDoneBeforeItsDeadline(const Context& ctx) {
  // True while not done, or once now is at or past the deadline. The context must have a deadline
  // whenever it is done, since Deadline is then dereferenced.
  return !ctx.Done() || Clock::now() >= *ctx.Deadline();
}

// WaitFor(1ms) returns false because Background never ends, and its OnDone callback never runs. A
// default-constructed Context is also never done.
TEST(KitContext, BackgroundIsNeverDone) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.WaitFor(1ms));
  bool ran = false;
  CancelRegistration reg = bg.OnDone([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_FALSE(Context().Done());
}

TEST(KitContext, SentinelTexts) {
  // An ended context is said in the program's words.
  EXPECT_EQ(Canceled.Error(), "interrupted");
  EXPECT_EQ(DeadlineExceeded.Error(), "context deadline exceeded");
  // The two sentinels are distinct errors under Is.
  EXPECT_FALSE(Is(Canceled, DeadlineExceeded));
}

// Cancelling mid ends mid and its descendant leaf with Canceled, while root and the sibling stay
// live. Cancelling root then reaches the sibling.
TEST(KitContext, CancelReachesDescendantsNotParentsOrSiblings) {
  auto [root, cancelRoot] = WithCancel(Context::Background());
  auto [mid, cancelMid] = WithCancel(root);
  auto [leaf, cancelLeaf] = WithCancel(mid);
  auto [sibling, cancelSibling] = WithCancel(root);

  cancelMid();
  EXPECT_TRUE(mid.Done());
  EXPECT_TRUE(leaf.Done());
  EXPECT_TRUE(Is(leaf.Err(), Canceled));
  EXPECT_FALSE(root.Done());
  EXPECT_FALSE(root.Err());
  EXPECT_FALSE(sibling.Done());

  cancelRoot();
  EXPECT_TRUE(sibling.Done());
  EXPECT_TRUE(Is(sibling.Err(), Canceled));
}

// A child of an already-cancelled parent is done when created. Even with a 10s timeout, its cause
// is the parent's Canceled.
TEST(KitContext, ChildOfDoneParentIsDoneAtOnce) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  auto [child, cancelChild] = WithCancel(parent);
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(Is(child.Err(), Canceled));
  auto [timed, cancelTimed] = WithTimeout(parent, 10s);
  EXPECT_TRUE(Is(timed.Err(), Canceled));
}

TEST(KitContext, CancelIsIdempotentAndSafeAfterContextIsGone) {
  // The CancelHandle outlives its context. Calling it again, or after the context is gone, has no
  // effect.
  CancelHandle cancel;
  {
    auto [ctx, c] = WithCancel(Context::Background());
    cancel = std::move(c);
    cancel();
    cancel();
    EXPECT_TRUE(Is(ctx.Err(), Canceled));
  }
  cancel();  // the context is gone: nothing happens
}

TEST(KitContext, DeadlineEndsContextWithDeadlineExceeded) {
  const auto start = Clock::now();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  ASSERT_TRUE(ctx.Deadline().has_value());
  // The deadline is at least start + 20ms, and WaitFor(2s) returning true means the context ended
  // within that limit.
  EXPECT_GE(*ctx.Deadline(), start + 20ms);
  EXPECT_TRUE(NotDoneBeforeItsDeadline(ctx));
  EXPECT_TRUE(ctx.WaitFor(2s));
  EXPECT_GE(Clock::now() - start, 20ms);
  EXPECT_TRUE(Is(ctx.Err(), DeadlineExceeded));
  // The first cause sticks, so a cancel after the deadline leaves DeadlineExceeded.
  cancel();  // too late to change the cause
  EXPECT_TRUE(Is(ctx.Err(), DeadlineExceeded));
}

// The callback fires from the deadline alone, with no Done or Wait call. The promise allows up to
// 2s for it.
TEST(KitContext, DeadlineFiresCallbacksWithoutAnyoneAsking) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10ms);
  std::promise<void> fired;
  CancelRegistration reg = ctx.OnDone([&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(2s), std::future_status::ready);
}

TEST(KitContext, PastDeadlineIsDoneAtOnce) {
  // A deadline already in the past gives a context that is done on creation.
  auto [ctx, cancel] = WithDeadline(Context::Background(), Clock::now() - 1s);
  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(Is(ctx.Err(), DeadlineExceeded));
}

TEST(KitContext, ChildKeepsTheEarlierDeadlineAndItsCause) {
  // A child asking for 10s under a 100ms parent gets the parent's deadline. One asking for 1ms
  // keeps its own earlier deadline, and its end does not end the parent. The first child then ends
  // through the parent's deadline, with DeadlineExceeded.
  auto [parent, cancelParent] = WithTimeout(Context::Background(), 100ms);
  auto [child, cancelChild] = WithTimeout(parent, 10s);
  EXPECT_EQ(child.Deadline(), parent.Deadline());

  auto [shorter, cancelShorter] = WithTimeout(parent, 1ms);
  EXPECT_LT(*shorter.Deadline(), *parent.Deadline());
  EXPECT_TRUE(shorter.WaitFor(2s));
  EXPECT_TRUE(NotDoneBeforeItsDeadline(parent));  // the child's end is not the parent's

  child.Wait();
  EXPECT_TRUE(Is(child.Err(), DeadlineExceeded));
  EXPECT_TRUE(parent.Done());
}

TEST(KitContext, EndlessDurationsDoNotOverflow) {
  constexpr auto kForever = std::chrono::steady_clock::duration::max();
  // The maximum duration gives no deadline at all instead of overflowing now plus max. WaitFor
  // with it must not overflow either.
  auto [ctx, cancel] = WithTimeout(Context::Background(), kForever);
  EXPECT_FALSE(ctx.Deadline().has_value());
  EXPECT_FALSE(ctx.Done());
  cancel();
  EXPECT_TRUE(ctx.WaitFor(kForever));
}

TEST(KitContext, CancelBeforeDeadlineWins) {
  // Cancelling before a 10s deadline makes the cause Canceled.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
  cancel();
  EXPECT_TRUE(Is(ctx.Err(), Canceled));
}

// Four threads cancel at once, and the callback still runs exactly once.
TEST(KitContext, OnDoneRunsOnceEvenWithRacingCancels) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> runs{0};
  CancelRegistration reg = ctx.OnDone([&] { runs++; });
  std::vector<std::thread> cancellers;
  for (int i = 0; i < 4; ++i) cancellers.emplace_back([&cancel] { cancel(); });
  for (auto& t : cancellers) t.join();
  EXPECT_EQ(runs.load(), 1);
}

// On an already-done context, OnDone runs the callback on the calling thread before it returns.
TEST(KitContext, OnDoneRunsAtOnceOnTheCallerForADoneContext) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  std::thread::id ranOn;
  CancelRegistration reg = ctx.OnDone([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// Destroying or resetting a registration before the cancel removes its callback, so only the kept
// one runs.
TEST(KitContext, DestroyedRegistrationNeverRuns) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool dropped = false;
  bool reset = false;
  bool kept = false;
  {
    CancelRegistration reg = ctx.OnDone([&] { dropped = true; });
  }
  CancelRegistration resetReg = ctx.OnDone([&] { reset = true; });
  resetReg.Reset();
  CancelRegistration keptReg = ctx.OnDone([&] { kept = true; });
  cancel();
  EXPECT_FALSE(dropped);
  EXPECT_FALSE(reset);
  EXPECT_TRUE(kept);
}

// Moving a registration carries the callback along, and Reset on the moved-from object does
// nothing. The callback runs once, through third.
TEST(KitContext, MovedRegistrationStaysRegisteredOnce) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  int runs = 0;
  CancelRegistration first = ctx.OnDone([&] { runs++; });
  CancelRegistration second = std::move(first);
  first.Reset();  // moved-from: no effect on the callback
  CancelRegistration third;
  third = std::move(second);
  cancel();
  EXPECT_EQ(runs, 1);
}

TEST(KitContext, RegistrationDestroyedDuringItsCallbackWaitsForIt) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  auto reg = std::make_unique<CancelRegistration>(ctx.OnDone([&] {
    started = true;
    // Keeps the callback running while its registration is dropped: the
    // context shows no one waiting for it, so only time can hold it here.
    std::this_thread::sleep_for(30ms);
    finished = true;
  }));
  std::thread canceller([&cancel] { cancel(); });
  while (!started) std::this_thread::yield();
  // Dropping the registration while its callback runs on the canceller thread blocks until the
  // callback returns, which is why finished is already true.
  reg.reset();
  // Once the owner has let go, the callback is over.
  EXPECT_TRUE(finished.load());
  canceller.join();
}

// Resetting from inside its own callback must return without waiting on itself, or cancel would
// never finish.
TEST(KitContext, CallbackMayDropItsOwnRegistration) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool ran = false;
  CancelRegistration reg;
  reg = ctx.OnDone([&] {
    ran = true;
    reg.Reset();  // must not wait for itself
  });
  cancel();
  EXPECT_TRUE(ran);
}

TEST(KitContext, WaitReturnsWhenCancelledElsewhere) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The 5ms WaitFor returns false because nothing has cancelled yet. Wait then blocks until the
  // canceller thread cancels.
  EXPECT_FALSE(ctx.WaitFor(5ms));
  std::thread canceller([&cancel] {
    // Cancels while the test most likely waits (a context shows no waiter);
    // an earlier cancel would end the wait at once, so the outcome is the same.
    std::this_thread::sleep_for(10ms);
    cancel();
  });
  ctx.Wait();
  EXPECT_TRUE(ctx.Done());
  canceller.join();
}

}  // namespace
}  // namespace quorvex::support
