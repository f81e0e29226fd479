#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "common/kit_peek.h"
#include "common/wait_until.h"
#include "support/defer.h"
#include "support/select.h"

namespace quorvex::platform {
namespace {

using quorvex::testing::WaitUntil;

std::atomic<int> gOwnHandlerCalls{0};
extern "C" void OwnHandler(int) {
  gOwnHandlerCalls.fetch_add(1);
}

// Installs a handler of the test's own for SIGINT and SIGTERM, restoring the
// original ones at the end.
class OwnHandlers {
 public:
  OwnHandlers() {
    struct sigaction action {};
    action.sa_handler = OwnHandler;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &oldInt_);
    ::sigaction(SIGTERM, &action, &oldTerm_);
    gOwnHandlerCalls = 0;
  }
  ~OwnHandlers() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
  }

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

std::optional<int> ReceiveSoon(support::Channel<int>& ch) {
  auto [ctx, cancel] = support::WithTimeout(support::Context::Background(), quorvex::testing::kWaitPatience);
  return ch.Receive(ctx);
}

TEST(SignalBridge, DeliversInterruptAndTerminateAsMessages) {
  OwnHandlers own;
  auto bridge = SignalBridge::Start();
  ASSERT_TRUE(bridge.ok()) << bridge.err().Error();
  auto ch = (*bridge)->channel();

  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_EQ(ReceiveSoon(*ch), SIGINT);
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_EQ(ReceiveSoon(*ch), SIGTERM);
  EXPECT_EQ(gOwnHandlerCalls.load(), 0);  // the bridge, not the old handler, took them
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
                  .Receive((*bridge)->channel(), [&](std::optional<int> v) { got = v; })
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
  EXPECT_EQ(ch->Receive(), SIGINT);
  EXPECT_EQ(ch->Receive(), SIGINT);
  EXPECT_EQ(ch->Receive(), std::nullopt);
}

TEST(SignalBridge, RestoresPreviousHandlersAndClosesTheChannel) {
  OwnHandlers own;
  std::shared_ptr<support::Channel<int>> ch;
  {
    auto bridge = SignalBridge::Start();
    ASSERT_TRUE(bridge.ok()) << bridge.err().Error();
    ch = (*bridge)->channel();
  }
  struct sigaction now {};
  for (int sig : {SIGINT, SIGTERM}) {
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

}  // namespace
}  // namespace quorvex::platform
