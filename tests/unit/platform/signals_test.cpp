#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>

namespace quorvex::platform {
namespace {

using namespace std::chrono_literals;

std::atomic<int> gOwnHandlerCalls{0};
extern "C" void OwnHandler(int) { gOwnHandlerCalls.fetch_add(1); }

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
  auto [ctx, cancel] = support::WithTimeout(support::Context::Background(), 5s);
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
