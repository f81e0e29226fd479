// Select: wait for the first of several events and run that one case only.
//
//   int which = Select()
//       .Receive(numbers, [&](std::optional<int> v) { ... })   // nullopt: closed
//       .Receive(names, [&](std::optional<std::string> v) { ... })
//       .Done(ctx, [&] { ... })
//       .After(std::chrono::milliseconds(50), [&] { ... })
//       .Wait();   // index of the case that ran, in the order they were added
//
// A closed channel is always ready (its case gets nullopt). When several
// cases are ready one is picked at random, so a channel that is always
// ready does not starve the others. Waiting costs no polling: each watched
// channel and context wakes the selecting thread. The timer of After starts
// when the case is added. Cases run on the calling thread, after every lock is
// released.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/channel.h"
#include "support/context.h"

namespace quorvex::support {

class Select {
 public:
  Select();
  ~Select();
  Select(const Select&) = delete;
  Select& operator=(const Select&) = delete;

  // Ready when `ch` has a value (fn gets it) or is closed and drained (fn
  // gets nullopt). A null channel is never ready, which turns a case off.
  template <class T>
  Select& Receive(std::shared_ptr<Channel<T>> ch, std::type_identity_t<std::function<void(std::optional<T>)>> fn) {
    cases_.push_back(std::make_unique<ReceiveCase<T>>(std::move(ch), std::move(fn)));
    return *this;
  }

  // Ready when `ctx` is done.
  Select& Done(const Context& ctx, std::function<void()> fn);

  // Ready once `d` has passed since this call.
  Select& After(std::chrono::steady_clock::duration d, std::function<void()> fn);

  // Blocks until a case is ready, runs it, and returns its index. With no
  // case at all it returns -1 at once instead of blocking for ever.
  int Wait();

  // One case of a select. Implementations are internal; declared here so the
  // Receive template can make its own.
  class Case {
   public:
    virtual ~Case() = default;
    // Takes the event if it is ready now (a receive keeps its value).
    virtual bool TryTake() = 0;
    // Runs the user's function for the taken event.
    virtual void Run() = 0;
    // Starts and stops waking `waiter` when this case may have become ready.
    virtual void Watch(ChannelWaiter& /*waiter*/) {}
    virtual void Unwatch(ChannelWaiter& /*waiter*/) {}
    // The time at which this case becomes ready by itself, if any.
    virtual std::optional<std::chrono::steady_clock::time_point> ReadyAt() const { return std::nullopt; }
  };

 private:
  template <class T>
  class ReceiveCase final : public Case {
   public:
    ReceiveCase(std::shared_ptr<Channel<T>> ch, std::function<void(std::optional<T>)> fn)
        : ch_(std::move(ch)), fn_(std::move(fn)) {}

    bool TryTake() override {
      value_.reset();
      return ch_ && ch_->TryReceiveInto(value_) != ReceiveStatus::kEmpty;
    }
    void Run() override {
      std::optional<T> v = std::move(value_);
      value_.reset();
      if (fn_) fn_(std::move(v));
    }
    void Watch(ChannelWaiter& waiter) override {
      if (ch_) ch_->AddWaiter(&waiter);
    }
    void Unwatch(ChannelWaiter& waiter) override {
      if (ch_) ch_->RemoveWaiter(&waiter);
    }

   private:
    std::shared_ptr<Channel<T>> ch_;
    std::function<void(std::optional<T>)> fn_;
    std::optional<T> value_;
  };

  std::vector<std::unique_ptr<Case>> cases_;
  uint64_t seed_;
};

}  // namespace quorvex::support
