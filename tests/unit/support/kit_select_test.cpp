/*
 * Tests a Select builder that collects Receive, Done and After cases; its Wait blocks until one
 * case is ready, runs only that case's callback and returns the case's index in the order the
 * cases were added. Channels come from MakeChannel, buffered when given a capacity and rendezvous
 * without one. A test that needs another thread to act while Wait is blocked first waits for
 * testing::Watchers to report the selector registered on a channel, so the wakeup path is tested
 * and not the ready-at-once path. Timers, contexts, closed and null channels, fairness and many
 * concurrent selectors are covered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/kit_peek.h"
#include "common/wait_until.h"
#include "support/select.h"

namespace quorvex::support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quorvex::testing::WaitUntil;

// Only names holds a value, so Wait returns 1, the second case's index, and the numbers callback
// never runs.
TEST(KitSelect, TakesTheReadyChannelOnly) {
  auto numbers = MakeChannel<int>(1);
  auto names = MakeChannel<std::string>(1);
  names->Send("ada");
  std::optional<std::string> got;
  bool numberRan = false;
  int which = Select()
                  .Receive(numbers, [&](std::optional<int>) { numberRan = true; })
                  .Receive(names, [&](std::optional<std::string> v) { got = v; })
                  .Wait();
  EXPECT_EQ(which, 1);
  EXPECT_EQ(got, "ada");
  EXPECT_FALSE(numberRan);
}

// Both buffers hold a value, yet exactly one case may be taken, and the value of the other channel
// must stay in it, so its Size stays 1.
TEST(KitSelect, RunsExactlyOneCaseWhenSeveralAreReady) {
  auto a = MakeChannel<int>(1);
  auto b = MakeChannel<int>(1);
  a->Send(1);
  b->Send(2);
  int runs = 0;
  int which =
      Select().Receive(a, [&](std::optional<int>) { runs++; }).Receive(b, [&](std::optional<int>) { runs++; }).Wait();
  EXPECT_EQ(runs, 1);
  // The other channel keeps its value.
  EXPECT_EQ((which == 0 ? b : a)->Size(), 1u);
}

TEST(KitSelect, WaitsForAValueFromAnotherThread) {
  auto numbers = MakeChannel<int>();
  auto names = MakeChannel<std::string>();
  std::thread sender([&] {
    // Sending only once Wait is registered on names makes Select wake on the send; a send before
    // that would find the value ready at once.
    EXPECT_TRUE(WaitUntil([&] { return testing::Watchers(*names) == 1; }));
    names->Send("late");
  });
  std::optional<std::string> got;
  int which = Select()
                  .Receive(numbers, [](std::optional<int>) {})
                  .Receive(names, [&](std::optional<std::string> v) { got = v; })
                  .Wait();
  sender.join();
  EXPECT_EQ(which, 1);
  EXPECT_EQ(got, "late");
}

// The rendezvous Send blocks in the sender thread until Select takes the value, so sent is true
// only after the receive, and join makes that visible here.
TEST(KitSelect, ReceivesFromABlockedRendezvousSender) {
  auto ch = MakeChannel<int>();
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch->Send(9));
    sent = true;
  });
  std::optional<int> got;
  Select().Receive(ch, [&](std::optional<int> v) { got = v; }).Wait();
  sender.join();
  EXPECT_EQ(got, 9);
  EXPECT_TRUE(sent.load());
}

TEST(KitSelect, ClosedChannelReportsNullopt) {
  auto ch = MakeChannel<int>();
  std::thread closer([&] {
    // Closing after the selector is registered makes Wait wake on the close; the 5s timer only
    // bounds the wait, and index 0 shows the channel case won.
    EXPECT_TRUE(WaitUntil([&] { return testing::Watchers(*ch) == 1; }));
    ch->Close();
  });
  bool closedSeen = false;
  int which = Select().Receive(ch, [&](std::optional<int> v) { closedSeen = !v.has_value(); }).After(5s, [] {}).Wait();
  closer.join();
  EXPECT_EQ(which, 0);
  EXPECT_TRUE(closedSeen);
}

TEST(KitSelect, TimerFiresWhenNothingElseIsReady) {
  auto ch = MakeChannel<int>();
  // ctx is never cancelled and ch never gets a value, so only the 30ms timer at index 2 can become
  // ready, which gives the elapsed bounds of 30ms to 1s.
  auto [ctx, cancel] = WithCancel(Context::Background());
  const auto start = Clock::now();
  bool fired = false;
  int which =
      Select().Receive(ch, [](std::optional<int>) {}).Done(ctx, [] {}).After(30ms, [&] { fired = true; }).Wait();
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(which, 2);
  EXPECT_TRUE(fired);
  EXPECT_GE(elapsed, 30ms);
  EXPECT_LT(elapsed, 1s);
}

// The 5ms timer fires first, so index 1 wins although the 1s timer was added before it.
TEST(KitSelect, EarliestTimerWins) {
  int which = Select().After(1s, [] {}).After(5ms, [] {}).Wait();
  EXPECT_EQ(which, 1);
}

TEST(KitSelect, ContextEndWakesTheSelect) {
  auto ch = MakeChannel<int>();
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&] {
    EXPECT_TRUE(WaitUntil([&] { return testing::Watchers(*ch) == 1; }));
    cancel();
  });
  bool done = false;
  int which = Select().Receive(ch, [](std::optional<int>) {}).Done(ctx, [&] { done = true; }).After(5s, [] {}).Wait();
  canceller.join();
  EXPECT_EQ(which, 1);
  EXPECT_TRUE(done);

  // A timeout context ends by itself after 10ms, so its Done case at index 1 wins with no timer
  // case present.
  auto [timed, cancelTimed] = WithTimeout(Context::Background(), 10ms);
  EXPECT_EQ(Select().Receive(ch, [](std::optional<int>) {}).Done(timed, [] {}).Wait(), 1);
}

// With no cases there is nothing to wait on, so Wait returns -1 at once.
TEST(KitSelect, NoCasesReturnsAtOnce) {
  EXPECT_EQ(Select().Wait(), -1);
}

// A null channel and a timer of duration::max() never become ready, so the ready channel at index
// 2 wins; in the second select the 5ms timer at index 1 wins.
TEST(KitSelect, NullChannelAndEndlessTimerAreNeverReady) {
  std::shared_ptr<Channel<int>> off;
  auto ready = MakeChannel<int>(1);
  ready->Send(1);
  EXPECT_EQ(Select()
                .Receive(off, [](std::optional<int>) {})
                .After(std::chrono::steady_clock::duration::max(), [] {})
                .Receive(ready, [](std::optional<int>) {})
                .Wait(),
            2);
  EXPECT_EQ(Select().Receive(off, [](std::optional<int>) {}).After(5ms, [] {}).Wait(), 1);
}

// Both channels stay ready for all 400 rounds; a select that always preferred the first case would
// leave fromQuiet at 0.
TEST(KitSelect, AlwaysReadyChannelDoesNotStarveAnother) {
  constexpr int kRounds = 400;
  auto busy = MakeChannel<int>(kRounds);
  auto quiet = MakeChannel<int>(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    busy->Send(i);
    quiet->Send(i);
  }
  int fromQuiet = 0;
  for (int i = 0; i < kRounds; ++i) {
    Select().Receive(busy, [](std::optional<int>) {}).Receive(quiet, [&](std::optional<int>) { fromQuiet++; }).Wait();
  }
  // Fair choice gives about half; starvation gives none.
  EXPECT_GT(fromQuiet, kRounds / 5);
  // With 400 rounds the accepted range is 81 to 319.
  EXPECT_LT(fromQuiet, kRounds - kRounds / 5);
}

// Three selectors compete for 300 values from rendezvous channel a and 300 from capacity-2 channel
// b; each value must be received exactly once, 600 in all, and each selector must see both
// channels close.
TEST(KitSelect, ManySelectorsShareChannelsWithoutLosingValues) {
  constexpr int kValues = 300;
  auto a = MakeChannel<int>();
  auto b = MakeChannel<int>(2);
  std::atomic<int> received{0};
  std::atomic<int> closedSeen{0};
  std::vector<std::thread> selectors;
  for (int s = 0; s < 3; ++s) {
    selectors.emplace_back([&] {
      // Ends once both channels were seen closed.
      bool aOpen = true;
      bool bOpen = true;
      while (aOpen || bOpen) {
        // Builds a callback tied to one open flag: a value is counted, and nullopt, meaning
        // closed, clears the flag so later rounds leave that channel out.
        auto take = [&](bool& open) {
          return [&](std::optional<int> v) {
            if (v) {
              received++;
            } else {
              open = false;
            }
          };
        };
        // A fresh Select each round holds cases only for channels not yet seen closed.
        Select sel;
        if (aOpen) sel.Receive(a, take(aOpen));
        if (bOpen) sel.Receive(b, take(bOpen));
        sel.Wait();
      }
      closedSeen++;
    });
  }
  std::thread feedA([&] {
    for (int i = 0; i < kValues; ++i) a->Send(i);
  });
  std::thread feedB([&] {
    for (int i = 0; i < kValues; ++i) b->Send(i);
  });
  feedA.join();
  feedB.join();
  // Close comes after both feeders return, so the expected 600 requires values still buffered in b
  // to be delivered before its nullopt.
  a->Close();
  b->Close();
  for (auto& t : selectors) t.join();
  EXPECT_EQ(received.load(), 2 * kValues);
  EXPECT_EQ(closedSeen.load(), 3);
}

}  // namespace
}  // namespace quorvex::support
