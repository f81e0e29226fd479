/*
 * Tests a channel made by MakeChannel<T>(capacity), where capacity 0 gives a rendezvous channel
 * and more gives a buffer of that size, shared across threads. Send blocks until a receiver takes
 * the value or the buffer has room. Receive returns an optional that is empty once the channel is
 * closed and drained. Try operations never block, and a Context argument lets a wait give up.
 * Tests step threads by polling with WaitUntil on the counts of blocked senders and receivers
 * rather than by sleeping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/kit_peek.h"
#include "common/wait_until.h"
#include "support/channel.h"

namespace quorvex::support {
namespace {

using namespace std::chrono_literals;
using quorvex::testing::WaitUntil;

// Capacity 0 means Send returns only when a Receive takes the value, so sent stays false while the
// sender waits.
TEST(KitChannel, RendezvousSendBlocksUntilReceived) {
  auto ch = MakeChannel<int>();
  EXPECT_EQ(testing::Capacity(*ch), 0u);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch->Send(7));
    sent = true;
  });
  // Waiting for the blocked-sender count makes sure the check that follows runs while the sender
  // is really inside Send.
  EXPECT_TRUE(WaitUntil([&] { return ch->BlockedSenders() == 1; }));
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(ch->Size(), 0u);  // nothing is buffered on a rendezvous channel
  EXPECT_EQ(ch->Receive(), 7);
  sender.join();
  EXPECT_TRUE(sent.load());
}

// With capacity 2, two sends return at once. The third blocks until a receive frees a slot, and
// values come out first in, first out: a, b, c.
TEST(KitChannel, BufferedSendBlocksOnlyWhenFullAndKeepsOrder) {
  auto ch = MakeChannel<std::string>(2);
  EXPECT_TRUE(ch->Send("a"));
  EXPECT_TRUE(ch->Send("b"));
  EXPECT_EQ(ch->Size(), 2u);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch->Send("c"));
    sent = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return ch->BlockedSenders() == 1; }));
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(ch->Receive(), "a");
  sender.join();
  EXPECT_EQ(ch->Receive(), "b");
  EXPECT_EQ(ch->Receive(), "c");
}

// Three receivers block on an empty rendezvous channel, and one Close makes each Receive return
// nullopt.
TEST(KitChannel, CloseWakesEveryBlockedReceiver) {
  auto ch = MakeChannel<int>();
  std::atomic<int> ended{0};
  std::vector<std::thread> receivers;
  for (int i = 0; i < 3; ++i) {
    receivers.emplace_back([&] {
      EXPECT_EQ(ch->Receive(), std::nullopt);
      ended++;
    });
  }
  EXPECT_TRUE(WaitUntil([&] { return testing::BlockedReceivers(*ch) == 3; }));
  EXPECT_EQ(ended.load(), 0);
  ch->Close();
  for (auto& t : receivers) t.join();
  EXPECT_EQ(ended.load(), 3);
}

TEST(KitChannel, CloseFailsEveryBlockedSender) {
  // For both capacities the buffer is filled first, so each extra Send blocks. Close then makes
  // both blocked sends return false, and their values are never delivered.
  for (size_t capacity : {0u, 1u}) {
    SCOPED_TRACE(capacity);
    auto ch = MakeChannel<int>(capacity);
    for (size_t i = 0; i < capacity; ++i) ASSERT_TRUE(ch->Send(100));
    std::atomic<int> failed{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 2; ++i) {
      senders.emplace_back([&, i] {
        if (!ch->Send(i)) failed++;
      });
    }
    EXPECT_TRUE(WaitUntil([&] { return ch->BlockedSenders() == 2; }));
    ch->Close();
    for (auto& t : senders) t.join();
    EXPECT_EQ(failed.load(), 2);
    // Only what was buffered before the close is delivered.
    for (size_t i = 0; i < capacity; ++i) EXPECT_EQ(ch->Receive(), 100);
    EXPECT_EQ(ch->Receive(), std::nullopt);
  }
}

TEST(KitChannel, ReceiveAfterCloseDrainsThenEnds) {
  // Close may be called twice. After it, Send and TrySend fail, yet buffered values still come out
  // in order. Then TryReceiveInto reports kClosed instead of kEmpty.
  auto ch = MakeChannel<int>(3);
  ch->Send(1);
  ch->Send(2);
  ch->Close();
  ch->Close();  // idempotent
  EXPECT_TRUE(ch->Closed());
  EXPECT_FALSE(ch->Send(3));
  EXPECT_FALSE(ch->TrySend(3));
  EXPECT_EQ(ch->Receive(), 1);
  std::optional<int> out;
  EXPECT_EQ(ch->TryReceiveInto(out), ReceiveStatus::kValue);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(ch->Receive(), std::nullopt);
  EXPECT_EQ(ch->TryReceiveInto(out), ReceiveStatus::kClosed);
}

TEST(KitChannel, TryOperationsNeverBlock) {
  // TryReceiveInto reports kEmpty on an open empty channel, and TrySend returns false when the
  // buffer is full.
  auto buffered = MakeChannel<int>(1);
  std::optional<int> out;
  EXPECT_EQ(buffered->TryReceiveInto(out), ReceiveStatus::kEmpty);
  EXPECT_TRUE(buffered->TrySend(1));
  EXPECT_FALSE(buffered->TrySend(2));
  EXPECT_EQ(buffered->TryReceive(), 1);
  EXPECT_EQ(buffered->TryReceive(), std::nullopt);

  auto rendezvous = MakeChannel<int>();
  EXPECT_FALSE(rendezvous->TrySend(1));  // nobody is receiving
}

// A rendezvous TrySend succeeds when a receiver is already waiting.
TEST(KitChannel, RendezvousTrySendReachesABlockedReceiver) {
  auto ch = MakeChannel<int>();
  std::thread receiver([&] { EXPECT_EQ(ch->Receive(), 5); });
  EXPECT_TRUE(WaitUntil([&] { return testing::BlockedReceivers(*ch) == 1; }));
  const bool sent = ch->TrySend(5);
  EXPECT_TRUE(sent);
  // If TrySend failed, Close releases the receiver so join does not hang.
  if (!sent) ch->Close();
  receiver.join();
}

TEST(KitChannel, ReceiveGivesUpWhenContextEnds) {
  // A cancelled context ends a blocked Receive with nullopt but leaves the channel open. A 10ms
  // timeout ends the wait the same way.
  auto ch = MakeChannel<int>();
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&] {
    EXPECT_TRUE(WaitUntil([&] { return testing::BlockedReceivers(*ch) == 1; }));
    cancel();
  });
  EXPECT_EQ(ch->Receive(ctx), std::nullopt);
  canceller.join();
  EXPECT_FALSE(ch->Closed());

  auto [timed, cancelTimed] = WithTimeout(Context::Background(), 10ms);
  EXPECT_EQ(ch->Receive(timed), std::nullopt);
}

TEST(KitChannel, DoneContextFailsAtOnceEvenWhenReady) {
  // A done context fails Send even though the buffer has room, and fails Receive even with a value
  // buffered. Value 2 stays for the later plain Receive.
  auto ch = MakeChannel<int>(1);
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_FALSE(ch->Send(1, ctx));
  EXPECT_EQ(ch->Size(), 0u);
  ch->Send(2);
  EXPECT_EQ(ch->Receive(ctx), std::nullopt);
  EXPECT_EQ(ch->Receive(), 2);
}

TEST(KitChannel, SendGivesUpWhenContextEndsAndWithdrawsTheValue) {
  // A rendezvous Send that times out takes back its offer, so TryReceive finds nothing.
  auto ch = MakeChannel<int>();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10ms);
  EXPECT_FALSE(ch->Send(1, ctx));
  EXPECT_EQ(ch->TryReceive(), std::nullopt);  // the offer is gone
}

TEST(KitChannel, ManyProducersAndConsumersLoseNothing) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 250;
  // For each capacity, 4 producers send 1..250, which is 1000 values with a total of 4 × 31375 =
  // 125500.
  for (size_t capacity : {0u, 3u}) {
    SCOPED_TRACE(capacity);
    auto ch = MakeChannel<int>(capacity);
    std::atomic<long> sum{0};
    std::atomic<int> count{0};
    std::vector<std::thread> consumers;
    for (int i = 0; i < 3; ++i) {
      consumers.emplace_back([&] {
        while (auto v = ch->Receive()) {
          sum += *v;
          count++;
        }
      });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&] {
        for (int i = 1; i <= kPerProducer; ++i) EXPECT_TRUE(ch->Send(i));
      });
    }
    for (auto& t : producers) t.join();
    // Close comes only after every producer has joined, so the consumers' loops end only once
    // everything is drained.
    ch->Close();
    for (auto& t : consumers) t.join();
    EXPECT_EQ(count.load(), kProducers * kPerProducer);
    EXPECT_EQ(sum.load(), long{kProducers} * kPerProducer * (kPerProducer + 1) / 2);
  }
}

// The channel carries move-only types such as unique_ptr.
TEST(KitChannel, MoveOnlyValues) {
  auto ch = MakeChannel<std::unique_ptr<int>>(1);
  EXPECT_TRUE(ch->Send(std::make_unique<int>(3)));
  auto v = ch->Receive();
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(**v, 3);
}

}  // namespace
}  // namespace quorvex::support
