#include "support/context.h"

#include "support/context_time.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorvex::support {

// Said as the program says it: a context is cancelled when the user
// interrupted the work or the work it served ended.
const error Canceled = New("interrupted");
const error DeadlineExceeded = New("context deadline exceeded");

namespace context_detail {

using Clock = std::chrono::steady_clock;

// What a deadline's timer thread waits on: kept apart from State so that the
// thread never keeps the context itself alive.
struct TimerControl {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
    }
    cv.notify_all();
  }
};

struct State {
  std::mutex mu;
  // Signals both "done" and "a callback finished running".
  std::condition_variable cv;
  bool done = false;
  error err;
  // Effective deadline: the earlier of this context's and its parent's.
  std::optional<Clock::time_point> deadline;

  std::map<uint64_t, std::function<void()>> callbacks;  // in registration order
  uint64_t nextId = 1;
  uint64_t runningId = 0;  // the callback being run by Cancel, 0 if none
  std::thread::id runningThread;

  // Unregisters from the parent once this context is done or destroyed.
  CancelRegistration parentRegistration;

  std::shared_ptr<TimerControl> timer;
  std::thread timerThread;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    if (timer) timer->Stop();
    if (timerThread.joinable()) {
      // The timer thread may itself drop the last handle; it is past its
      // wait then and ends on its own.
      if (timerThread.get_id() == std::this_thread::get_id()) {
        timerThread.detach();
      } else {
        timerThread.join();
      }
    }
  }

  // Marks the context done with `cause` (first cause wins) and runs the
  // registered callbacks one by one, outside the lock.
  void Cancel(const error& cause) {
    std::unique_lock<std::mutex> lock(mu);
    if (done) return;
    done = true;
    err = cause;
    cv.notify_all();
    CancelRegistration fromParent = std::move(parentRegistration);
    std::shared_ptr<TimerControl> stopTimer = timer;
    while (!callbacks.empty()) {
      auto it = callbacks.begin();
      std::function<void()> fn = std::move(it->second);
      runningId = it->first;
      runningThread = std::this_thread::get_id();
      callbacks.erase(it);
      lock.unlock();
      fn();
      lock.lock();
      runningId = 0;
      cv.notify_all();
    }
    lock.unlock();
    if (stopTimer) stopTimer->Stop();
    // fromParent unregisters here, outside our lock.
  }

  bool PastDeadlineLocked() const { return deadline && Clock::now() >= *deadline; }

  // Done, also noticing a deadline that passed before the timer fired.
  bool IsDone() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (done) return true;
      if (!PastDeadlineLocked()) return false;
    }
    Cancel(DeadlineExceeded);
    return true;
  }

  void AdoptParentRegistration(CancelRegistration registration) {
    std::unique_lock<std::mutex> lock(mu);
    if (!done) {
      parentRegistration = std::move(registration);
      return;
    }
    lock.unlock();
    // Already done: let the registration go, outside our lock.
  }

  void Unregister(uint64_t id) {
    std::unique_lock<std::mutex> lock(mu);
    if (callbacks.erase(id) > 0) return;
    // Running elsewhere: wait until it has finished. From inside the
    // callback itself there is nothing to wait for.
    const auto self = std::this_thread::get_id();
    cv.wait(lock, [&] { return runningId != id || runningThread == self; });
  }
};

// The implementation's way into a Context's state.
struct Access {
  static State* Of(const Context& ctx) { return ctx.state_.get(); }
  static Context Make(std::shared_ptr<State> state) { return Context(std::move(state)); }
  static CancelHandle CancelOf(const std::shared_ptr<State>& state) { return CancelHandle(state); }
};

}  // namespace context_detail

using context_detail::Access;
using context_detail::Clock;
using context_detail::State;

CancelRegistration::CancelRegistration(std::shared_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelRegistration::~CancelRegistration() {
  Reset();
}

void CancelRegistration::Reset() {
  if (!state_) return;
  state_->Unregister(id_);
  state_.reset();
  id_ = 0;
}

Context Context::Background() {
  return Context();
}

bool Context::Done() const {
  return state_ && state_->IsDone();
}

error Context::Err() const {
  if (!state_ || !state_->IsDone()) return nullptr;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->err;
}

bool Context::WaitFor(Clock::duration timeout) const {
  const auto limit = TimeAfter(timeout);
  if (!limit) {
    Wait();
    return true;
  }
  const auto until = *limit;
  if (!state_) {
    std::this_thread::sleep_until(until);
    return false;
  }
  std::unique_lock<std::mutex> lock(state_->mu);
  for (;;) {
    if (state_->done) return true;
    if (state_->PastDeadlineLocked()) break;
    if (Clock::now() >= until) return false;
    auto wakeAt = until;
    if (state_->deadline && *state_->deadline < wakeAt) wakeAt = *state_->deadline;
    state_->cv.wait_until(lock, wakeAt);
  }
  lock.unlock();
  state_->Cancel(DeadlineExceeded);
  return true;
}

void Context::Wait() const {
  if (!state_) {
    // Nothing can ever end the background context.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::unique_lock<std::mutex> lock(state_->mu);
  for (;;) {
    if (state_->done) return;
    if (state_->PastDeadlineLocked()) break;
    if (state_->deadline) {
      state_->cv.wait_until(lock, *state_->deadline);
    } else {
      state_->cv.wait(lock);
    }
  }
  lock.unlock();
  state_->Cancel(DeadlineExceeded);
}

std::optional<Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->deadline;
}

CancelRegistration Context::OnDone(std::function<void()> fn) const {
  if (!state_ || !fn) return {};
  if (!state_->IsDone()) {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!state_->done) {
      const uint64_t id = state_->nextId++;
      state_->callbacks.emplace(id, std::move(fn));
      return CancelRegistration(state_, id);
    }
  }
  fn();
  return {};
}

namespace {

// Makes a child state of `parent` with the given effective deadline and links
// it so that the parent's end ends the child too.
std::shared_ptr<State> NewChild(const Context& parent, std::optional<Clock::time_point> deadline) {
  auto state = std::make_shared<State>();
  state->deadline = deadline;
  std::weak_ptr<State> weak = state;
  // The callback runs only while the parent is alive (from its Cancel, or at
  // once from OnDone), so a plain pointer to it is enough and keeps the
  // parent's callback list from owning the parent.
  State* parentState = Access::Of(parent);
  CancelRegistration link = parent.OnDone([weak, parentState] {
    error cause;
    {
      std::lock_guard<std::mutex> lock(parentState->mu);
      cause = parentState->err;
    }
    if (auto child = weak.lock()) child->Cancel(cause);
  });
  state->AdoptParentRegistration(std::move(link));
  return state;
}

std::pair<Context, CancelHandle> Made(const std::shared_ptr<State>& state) {
  return {Access::Make(state), Access::CancelOf(state)};
}

}  // namespace

CancelHandle& CancelHandle::operator=(CancelHandle&& other) noexcept {
  if (this != &other) {
    (*this)();
    state_ = std::move(other.state_);
  }
  return *this;
}

CancelHandle::~CancelHandle() {
  (*this)();
}

void CancelHandle::operator()() const {
  if (auto s = state_.lock()) s->Cancel(Canceled);
}

std::pair<Context, CancelHandle> WithCancel(const Context& parent) {
  auto state = NewChild(parent, parent.Deadline());
  return Made(state);
}

std::pair<Context, CancelHandle> WithDeadline(const Context& parent, Clock::time_point t) {
  const auto inherited = parent.Deadline();
  if (inherited && *inherited <= t) {
    // The parent ends first; its end reaches the child anyway.
    return WithCancel(parent);
  }
  auto state = NewChild(parent, t);
  if (Clock::now() >= t) {
    state->Cancel(DeadlineExceeded);
    return Made(state);
  }
  auto control = std::make_shared<context_detail::TimerControl>();
  {
    std::lock_guard<std::mutex> lock(state->mu);
    if (state->done) return Made(state);
    state->timer = control;
  }
  std::weak_ptr<State> weak = state;
  try {
    state->timerThread = std::thread([control, weak, t] {
      std::unique_lock<std::mutex> lock(control->mu);
      if (control->cv.wait_until(lock, t, [&] { return control->stop; })) return;
      lock.unlock();
      if (auto s = weak.lock()) s->Cancel(DeadlineExceeded);
    });
  } catch (const std::system_error&) {
    // No thread to spare: the deadline is still noticed by every Done, Err
    // and wait, only OnDone callbacks then wait for one of those.
  }
  return Made(state);
}

std::pair<Context, CancelHandle> WithTimeout(const Context& parent, Clock::duration d) {
  const auto at = TimeAfter(d);
  // A timeout too far away to represent is no deadline at all.
  if (!at) return WithCancel(parent);
  return WithDeadline(parent, *at);
}

}  // namespace quorvex::support
