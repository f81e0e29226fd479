#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "common/kit_peek.h"
#include "common/own_process.h"
#include "common/wait_until.h"
#include "platform/console_output.h"
#include "support/defer.h"
#include "support/select.h"

namespace quorvex::platform {
namespace {

using quorvex::testing::WaitUntil;

std::atomic<int> gOwnHandlerCalls{0};
extern "C" void OwnHandler(int) {
  gOwnHandlerCalls.fetch_add(1);
}

constexpr int kBridged[] = {SIGINT, SIGTERM, SIGHUP};

// Installs a handler of the test's own for the bridged signals, restoring the
// original ones at the end; `ignored` are ignored instead, as a starting
// shell or nohup leaves them.
class OwnHandlers {
 public:
  explicit OwnHandlers(std::initializer_list<int> ignored = {}) {
    for (size_t i = 0; i < std::size(kBridged); ++i) {
      struct sigaction action {};
      action.sa_handler =
          std::find(ignored.begin(), ignored.end(), kBridged[i]) != ignored.end() ? SIG_IGN : OwnHandler;
      sigemptyset(&action.sa_mask);
      ::sigaction(kBridged[i], &action, &old_[i]);
    }
    gOwnHandlerCalls = 0;
  }
  ~OwnHandlers() {
    for (size_t i = 0; i < std::size(kBridged); ++i) ::sigaction(kBridged[i], &old_[i], nullptr);
  }

 private:
  struct sigaction old_[std::size(kBridged)]{};
};

// The next message delivered.
std::optional<BridgeMessage> NextMessage(support::Channel<BridgeMessage>& ch) {
  auto [ctx, cancel] = support::WithTimeout(support::Context::Background(), quorvex::testing::kWaitPatience);
  return ch.Receive(ctx);
}

// The number of the next signal delivered; nothing for a closed output.
std::optional<int> ReceiveSoon(support::Channel<BridgeMessage>& ch) {
  std::optional<BridgeMessage> taken = NextMessage(ch);
  if (!taken || taken->kind != BridgeMessage::Kind::Signal) return std::nullopt;
  return taken->signal;
}

TEST(SignalBridge, DeliversInterruptTerminateAndHangUpAsMessages) {
  OwnHandlers own;
  auto bridge = SignalBridge::Start();
  ASSERT_TRUE(bridge.ok()) << bridge.err().Error();
  auto ch = (*bridge)->channel();

  for (int sig : kBridged) {
    ASSERT_EQ(::raise(sig), 0);
    EXPECT_EQ(ReceiveSoon(*ch), sig);
  }
  EXPECT_EQ(gOwnHandlerCalls.load(), 0);  // the bridge, not the old handler, took them
  EXPECT_TRUE(IsHangup(SIGHUP));
  EXPECT_FALSE(IsHangup(SIGINT) || IsHangup(SIGTERM));

  // The process ends because of them: a repeat that comes once the bridge
  // has ended (a closed terminal's further hang-ups, the rest of a doubled
  // Ctrl-C) is ignored. A bridge that took none gives the old handlers back
  // (below).
  bridge->reset();
  struct sigaction now {};
  for (int sig : kBridged) {
    ASSERT_EQ(::sigaction(sig, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << "signal " << sig;
  }
}

// The rest of a doubled Ctrl-C may come as another signal (a launcher passes
// on a terminate signal after the terminal's interrupt): once the bridge took
// any signal, none of them may end the process in its last steps.
TEST(SignalBridge, OneSignalTakenLeavesEveryBridgedSignalIgnored) {
  for (int taken : kBridged) {
    OwnHandlers own;
    auto bridge = SignalBridge::Start();
    ASSERT_TRUE(bridge.ok()) << bridge.err().Error();
    auto ch = (*bridge)->channel();
    ASSERT_EQ(::raise(taken), 0);
    EXPECT_EQ(ReceiveSoon(*ch), taken);
    bridge->reset();
    struct sigaction now {};
    for (int sig : kBridged) {
      ASSERT_EQ(::sigaction(sig, nullptr, &now), 0);
      EXPECT_EQ(now.sa_handler, SIG_IGN) << "signal " << sig << " after signal " << taken;
    }
    for (int sig : kBridged) ASSERT_EQ(::raise(sig), 0);
    EXPECT_EQ(gOwnHandlerCalls.load(), 0);
  }
}

// A hang-up ignored from the start (nohup) passes the program by and stays
// ignored; an interrupt or terminate signal that the starting shell left
// ignored (a script's `cmd &`) is taken all the same.
TEST(SignalBridge, OnlyAHangUpIgnoredAtStartStaysIgnored) {
  for (int ignored : kBridged) {
    OwnHandlers own({ignored});
    {
      auto bridge = SignalBridge::Start();
      ASSERT_TRUE(bridge.ok()) << bridge.err().Error();
      auto ch = (*bridge)->channel();
      const int marker = ignored == SIGTERM ? SIGINT : SIGTERM;  // always taken
      ASSERT_EQ(::raise(ignored), 0);
      ASSERT_EQ(::raise(marker), 0);
      if (ignored != SIGHUP) {
        EXPECT_EQ(ReceiveSoon(*ch), ignored) << "signal " << ignored;
      }
      EXPECT_EQ(ReceiveSoon(*ch), marker) << "signal " << ignored;
    }
    struct sigaction now {};
    ASSERT_EQ(::sigaction(ignored, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << "signal " << ignored << " is ignored again once the bridge ends";
  }
}

TEST(SignalBridge, WakesASelectThatIsAlreadyWaiting) {
  OwnHandlers own;
  auto bridge = SignalBridge::Start();
  ASSERT_TRUE(bridge.ok()) << bridge.err().Error();
  auto ch = (*bridge)->channel();
  // The signal goes to the bridge's own thread: this one and the raiser
  // (which inherits the mask) hold it off. ThreadSanitizer runs a handler at
  // its thread's next intercepted call, or at once inside a call it counts as
  // blocking: poll is one, the select's condition variable wait is not.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, nullptr), 0);
  support::Defer unblock([&] { ::pthread_sigmask(SIG_UNBLOCK, &term, nullptr); });
  std::thread raiser([&] {
    EXPECT_TRUE(WaitUntil([&] { return quorvex::testing::Watchers(*ch) == 1; }));
    ::kill(::getpid(), SIGTERM);
  });
  std::optional<int> got;
  int which = support::Select()
                  .Receive((*bridge)->channel(),
                           [&](std::optional<BridgeMessage> v) {
                             if (v) got = v->signal;
                           })
                  .After(quorvex::testing::kWaitPatience, [] {})
                  .Wait();
  raiser.join();
  EXPECT_EQ(which, 0);
  EXPECT_EQ(got, SIGTERM);
}

TEST(SignalBridge, SignalsBeyondTheBufferAreDropped) {
  OwnHandlers own;
  auto bridge = SignalBridge::Start(2);
  ASSERT_TRUE(bridge.ok()) << bridge.err().Error();
  auto ch = (*bridge)->channel();
  // raise() returns once the handler has run, so all five are on their way.
  for (int i = 0; i < 5; ++i) ::raise(SIGINT);
  // Ending the bridge forwards whatever is still on its way, then closes.
  bridge->reset();
  EXPECT_EQ(ch->Size(), 2u);
  EXPECT_EQ(ReceiveSoon(*ch), SIGINT);
  EXPECT_EQ(ReceiveSoon(*ch), SIGINT);
  EXPECT_EQ(ReceiveSoon(*ch), std::nullopt);
}

TEST(SignalBridge, RestoresPreviousHandlersAndClosesTheChannel) {
  OwnHandlers own;
  std::shared_ptr<support::Channel<BridgeMessage>> ch;
  {
    auto bridge = SignalBridge::Start();
    ASSERT_TRUE(bridge.ok()) << bridge.err().Error();
    ch = (*bridge)->channel();
  }
  struct sigaction now {};
  for (int sig : kBridged) {
    ASSERT_EQ(::sigaction(sig, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, &OwnHandler) << "signal " << sig;
  }
  ::raise(SIGINT);
  EXPECT_EQ(gOwnHandlerCalls.load(), 1);
  EXPECT_EQ(ReceiveSoon(*ch), std::nullopt);  // closed, nothing was pending
}

TEST(SignalBridge, OnlyOneAtATime) {
  OwnHandlers own;
  auto first = SignalBridge::Start();
  ASSERT_TRUE(first.ok());
  auto second = SignalBridge::Start();
  EXPECT_FALSE(second.ok());
  first = support::New("drop the first");  // destroys it
  auto third = SignalBridge::Start();
  EXPECT_TRUE(third.ok());
}

// The moment a signal came is stamped where it is taken, not where a reader
// gets round to it: a reader that comes late sees the signal's own moment.
TEST(SignalBridge, StampsEachSignalWithTheMomentItWasTaken) {
  OwnHandlers own;
  auto bridge = SignalBridge::Start();
  ASSERT_TRUE(bridge.ok()) << bridge.err().Error();
  auto ch = (*bridge)->channel();
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(::raise(SIGTERM), 0);  // returns once the handler has run
  const auto after = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto [ctx, cancel] = support::WithTimeout(support::Context::Background(), quorvex::testing::kWaitPatience);
  std::optional<BridgeMessage> taken = ch->Receive(ctx);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->kind, BridgeMessage::Kind::Signal);
  EXPECT_EQ(taken->signal, SIGTERM);
  EXPECT_GE(taken->takenAt, before);
  EXPECT_LE(taken->takenAt, after);
}

// A pipe whose reader has gone, opened as a console stream.
std::FILE* StreamWithNoReader() {
  int fds[2];
  if (::pipe(fds) != 0) return nullptr;
  ::close(fds[0]);
  return ::fdopen(fds[1], "w");
}

// What the closed-output event does is decided once per process, so each
// case runs in a process of its own.
using quorvex::testing::InAProcessOfItsOwn;

// A write that fails raises the event once: the live bridge delivers it as
// a message of its own kind, stamped when it came; a later failed write adds
// nothing.
int FailedWritesWithABridge() {
  auto bridge = SignalBridge::Start();
  if (!bridge.ok()) return 1;
  auto ch = (*bridge)->channel();
  std::FILE* gone = StreamWithNoReader();
  if (gone == nullptr) return 2;
  const auto before = std::chrono::steady_clock::now();
  if (WriteOutput(gone, "lost\n")) return 3;
  if (ClosedOutput() != Output::Other) return 4;
  auto [ctx, cancel] = support::WithTimeout(support::Context::Background(), quorvex::testing::kWaitPatience);
  std::optional<BridgeMessage> taken = ch->Receive(ctx);
  if (!taken || !taken->OutputClosed() || taken->signal != 0) return 5;
  if (taken->takenAt < before) return 6;
  if (WriteOutput(gone, "lost again\n")) return 7;
  // Ending the bridge forwards whatever is on its way, then closes.
  bridge->reset();
  if (ch->Receive()) return 8;
  return 0;
}

// The command tree's streams fail as the console writes do; an output that
// closed before the bridge started is delivered as soon as it starts.
int AFailedStreamBeforeTheBridge() {
  std::FILE* gone = StreamWithNoReader();
  if (gone == nullptr) return 1;
  ConsoleBuffer buffer(gone);
  std::ostream out(&buffer);
  out << "Usage:" << std::flush;
  if (out.good()) return 2;
  if (ClosedOutput() != Output::Other) return 3;
  auto bridge = SignalBridge::Start();
  if (!bridge.ok()) return 4;
  std::optional<BridgeMessage> taken = NextMessage(*(*bridge)->channel());
  if (!taken || !taken->OutputClosed()) return 5;
  return 0;
}

TEST(ConsoleOutput, AFailedWriteRaisesTheClosedOutputEventOnce) {
  OwnHandlers own;
  InAProcessOfItsOwn(FailedWritesWithABridge);
}

TEST(ConsoleOutput, AClosedOutputBeforeTheBridgeIsDeliveredWhenItStarts) {
  OwnHandlers own;
  InAProcessOfItsOwn(AFailedStreamBeforeTheBridge);
}

}  // namespace
}  // namespace quorvex::platform
