// Context: a cheap, copyable handle that carries cancellation and a deadline
// across calls and threads. Work that can wait takes a Context and stops
// waiting once it is done; the one who started the work holds the
// CancelHandle, which cancels the context at the latest when it goes away.
//
// Cancelling a context cancels every context derived from it, never its
// parent. A context with a deadline cancels itself with DeadlineExceeded when
// the deadline passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "support/error.h"

namespace quorvex::support {

// The error of a context cancelled by its CancelHandle (or by its parent's).
extern const error Canceled;  // "interrupted"
// The error of a context whose deadline passed.
extern const error DeadlineExceeded;  // "context deadline exceeded"

namespace context_detail {
struct State;
struct Access;
}  // namespace context_detail

// Keeps a callback registered with Context::OnDone. Destroying (or Reset-ing)
// it unregisters the callback; if the callback is running on another thread
// at that moment, it waits for it to finish, so once the registration is gone
// the callback neither runs nor will run. Move-only.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&& other) noexcept;
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration();

  // Unregisters now (see above). Safe to call more than once.
  void Reset();

 private:
  friend class Context;
  CancelRegistration(std::shared_ptr<context_detail::State> state, uint64_t id);

  std::shared_ptr<context_detail::State> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // A default-constructed context is the background context.
  Context() = default;

  // The root context: never cancelled, no deadline.
  static Context Background();

  // True once cancelled or past the deadline.
  bool Done() const;
  // Nil while not done; then Canceled or DeadlineExceeded (a derived context
  // reports the error of the ancestor that ended it).
  error Err() const;

  // Blocks until done or until `timeout` passes; returns Done().
  bool WaitFor(std::chrono::steady_clock::duration timeout) const;
  // Blocks until done (for the background context: forever).
  void Wait() const;

  // The earliest deadline of this context and its ancestors, if any.
  std::optional<std::chrono::steady_clock::time_point> Deadline() const;

  // Runs `fn` once when the context is done: on the thread that cancels it,
  // or at once on the calling thread if it is already done. For a context that
  // can never be done (the background) `fn` is dropped. The returned
  // registration unregisters on destruction, so a callback never outlives
  // whatever it refers to.
  [[nodiscard]] CancelRegistration OnDone(std::function<void()> fn) const;

 private:
  friend struct context_detail::Access;

  explicit Context(std::shared_ptr<context_detail::State> state) : state_(std::move(state)) {}

  // Null for the background context.
  std::shared_ptr<context_detail::State> state_;
};

// Owns the cancelling of one context: calling it cancels the context with
// Canceled, and so does destroying it, so a context never outlives the scope
// (or the object) that made it, and neither does a deadline's timer thread.
// Move-only. Calling is idempotent and thread-safe, and does nothing once the
// context is gone; an empty handle (default-made or moved from) cancels
// nothing.
class CancelHandle {
 public:
  CancelHandle() = default;
  CancelHandle(CancelHandle&& other) noexcept = default;
  // Cancels the context held so far, then takes over `other`'s.
  CancelHandle& operator=(CancelHandle&& other) noexcept;
  CancelHandle(const CancelHandle&) = delete;
  CancelHandle& operator=(const CancelHandle&) = delete;
  ~CancelHandle();

  void operator()() const;

 private:
  friend struct context_detail::Access;
  explicit CancelHandle(std::weak_ptr<context_detail::State> state) : state_(std::move(state)) {}

  std::weak_ptr<context_detail::State> state_;
};

// A child of `parent` that is also cancelled by the returned handle.
[[nodiscard]] std::pair<Context, CancelHandle> WithCancel(const Context& parent);
// A child of `parent` that is done at most `d` from now.
[[nodiscard]] std::pair<Context, CancelHandle> WithTimeout(const Context& parent,
                                                           std::chrono::steady_clock::duration d);
// A child of `parent` that is done at `t` at the latest. Unless the parent
// ends sooner anyway, the deadline is kept by a small timer thread that ends
// when the context is done or dropped.
[[nodiscard]] std::pair<Context, CancelHandle> WithDeadline(const Context& parent,
                                                            std::chrono::steady_clock::time_point t);

}  // namespace quorvex::support
