/*
 * Implements Select, which collects cases and then, in Wait, runs exactly one. Wait first polls
 * every case once from a random start; only when none is ready does it register a ChannelWaiter
 * with each case through WatchAll, and then repeatedly resets the waiter, polls again and sleeps
 * until a notification or the earliest timer deadline. DoneCase wakes the waiter through a context
 * callback, AfterCase only through its deadline, and the header's Receive cases through the
 * channel's waiter list. The taken case runs only after every watch has been removed.
 */
#include "support/select.h"

#include "support/context_time.h"

namespace quorvex::support {

using Clock = std::chrono::steady_clock;

namespace {

class DoneCase final : public Select::Case {
 public:
  DoneCase(Context ctx, std::function<void()> fn) : ctx_(std::move(ctx)), fn_(std::move(fn)) {}

  // Taking consumes nothing: a done context stays ready on every later poll.
  bool TryTake() override { return ctx_.Done(); }
  void Run() override {
    if (fn_) fn_();
  }
  void Watch(ChannelWaiter& waiter) override {
    // The callback only wakes the waiter, and the next poll checks Done() itself; the registration
    // is kept so Unwatch can end it.
    watch_ = ctx_.OnDone([&waiter] { waiter.Notify(); });
  }
  void Unwatch(ChannelWaiter& /*waiter*/) override { watch_.Reset(); }

 private:
  Context ctx_;
  std::function<void()> fn_;
  CancelRegistration watch_;
};

class AfterCase final : public Select::Case {
 public:
  // No time (nullopt): too far away to ever fire.
  AfterCase(std::optional<Clock::time_point> at, std::function<void()> fn) : at_(at), fn_(std::move(fn)) {}

  // An empty deadline never becomes ready, and ReadyAt then gives Wait no wake-up time either.
  bool TryTake() override { return at_ && Clock::now() >= *at_; }
  void Run() override {
    if (fn_) fn_();
  }
  std::optional<Clock::time_point> ReadyAt() const override { return at_; }

 private:
  std::optional<Clock::time_point> at_;
  std::function<void()> fn_;
};

// splitmix64: a small, well-mixed step for picking where each round starts.
uint64_t NextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Stops every watch when the wait ends, however it ends.
class WatchAll {
 public:
  WatchAll(std::vector<std::unique_ptr<Select::Case>>& cases, ChannelWaiter& waiter) : cases_(cases), waiter_(waiter) {
    for (auto& c : cases_) c->Watch(waiter_);
  }
  ~WatchAll() {
    for (auto& c : cases_) c->Unwatch(waiter_);
  }
  WatchAll(const WatchAll&) = delete;
  WatchAll& operator=(const WatchAll&) = delete;

 private:
  std::vector<std::unique_ptr<Select::Case>>& cases_;
  ChannelWaiter& waiter_;
};

}  // namespace

// Mixing the clock with the object's address gives different Selects different start orders.
Select::Select()
    : seed_(static_cast<uint64_t>(Clock::now().time_since_epoch().count()) ^
            static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this))) {}

Select::~Select() = default;

Select& Select::Done(const Context& ctx, std::function<void()> fn) {
  cases_.push_back(std::make_unique<DoneCase>(ctx, std::move(fn)));
  return *this;
}

Select& Select::After(Clock::duration d, std::function<void()> fn) {
  cases_.push_back(std::make_unique<AfterCase>(TimeAfter(d), std::move(fn)));
  return *this;
}

int Select::Wait() {
  const int count = static_cast<int>(cases_.size());
  if (count == 0) return -1;

  // The earliest deadline of all cases, computed once; it stays empty when no case has a timer,
  // and it bounds every sleep below.
  std::optional<Clock::time_point> wakeAt;
  for (int i = 0; i < count; ++i) {
    if (auto at = cases_[i]->ReadyAt(); at && (!wakeAt || *at < *wakeAt)) wakeAt = at;
  }

  // One pass over the cases from a random start; the index taken, or -1.
  auto poll = [&]() -> int {
    // Example: with 3 cases and a start of 2, the cases are tried in the order 2, 0, 1.
    const int start = static_cast<int>(NextRandom(seed_) % static_cast<uint64_t>(count));
    for (int k = 0; k < count; ++k) {
      const int i = (start + k) % count;
      if (cases_[i]->TryTake()) return i;
    }
    return -1;
  };

  int taken = poll();
  if (taken < 0) {
    ChannelWaiter waiter;
    // Watches begin only after the first poll found nothing; the waiter is declared before this,
    // so every Unwatch runs while the waiter still exists.
    WatchAll watching(cases_, waiter);
    for (;;) {
      // Reset before looking, so an event after the look is never missed.
      waiter.Reset();
      taken = poll();
      if (taken >= 0) break;
      waiter.WaitUntil(wakeAt);
    }
  }
  cases_[taken]->Run();
  return taken;
}

}  // namespace quorvex::support
