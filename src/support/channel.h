// Channel<T>: a thread-safe queue between tasks, with capacity 0 (a
// rendezvous: a send completes only when a receiver takes the value) or N (a
// buffer of N values). Closing it wakes everyone: blocked senders give up,
// receivers drain what is buffered and then see the end. Used through
// std::shared_ptr (see MakeChannel) so that every party keeps it alive.
//
// Select (support/select.h) waits on several channels at once through the
// ChannelWaiter hooks below.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "support/context.h"
#include "support/peek.h"

namespace quorvex::support {

// Wakes a thread that waits on several channels when any of them may have
// become ready. Signals are sticky until Reset, so none is lost between a
// check and the wait.
class ChannelWaiter {
 public:
  void Notify() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      signaled_ = true;
    }
    cv_.notify_all();
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(mu_);
    signaled_ = false;
  }

  // Waits until signalled or until `until` (none: no limit); true if signalled.
  bool WaitUntil(std::optional<std::chrono::steady_clock::time_point> until) {
    std::unique_lock<std::mutex> lock(mu_);
    if (until) return cv_.wait_until(lock, *until, [&] { return signaled_; });
    cv_.wait(lock, [&] { return signaled_; });
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool signaled_ = false;
};

// What a non-blocking receive found.
enum class ReceiveStatus { kValue, kClosed, kEmpty };

template <class T>
class Channel {
 public:
  // 0 = rendezvous: Send blocks until a receiver takes the value.
  explicit Channel(size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Blocks until the value is taken (rendezvous) or buffered. False when the
  // channel is or gets closed first; the value is then dropped.
  bool Send(T value) { return Send(std::move(value), Context::Background()); }

  // As Send, but also gives up (false) when `ctx` is done first. A context
  // that is already done fails the send even if it could complete.
  bool Send(T value, const Context& ctx) {
    bool ctxDone = false;
    CancelRegistration watch = ctx.OnDone([this, &ctxDone] {
      std::lock_guard<std::mutex> lock(mu_);
      ctxDone = true;
      sendCv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu_);
    if (closed_ || ctxDone) return false;
    if (senders_.empty() && buffer_.size() < capacity_) {
      buffer_.push_back(std::move(value));
      ReadyLocked();
      return true;
    }
    auto slot = std::make_shared<Slot>(std::move(value));
    senders_.push_back(slot);
    ReadyLocked();
    ++blockedSenders_;
    sendCv_.wait(lock, [&] { return slot->taken || closed_ || ctxDone; });
    --blockedSenders_;
    if (slot->taken) return true;
    // Close already emptied the queue; otherwise withdraw the offer.
    senders_.erase(std::remove(senders_.begin(), senders_.end(), slot), senders_.end());
    return false;
  }

  // Never blocks: true when the value was buffered, or (rendezvous) handed to
  // a receiver that is blocked in Receive right now.
  bool TrySend(T value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    if (senders_.empty() && buffer_.size() < capacity_) {
      buffer_.push_back(std::move(value));
      ReadyLocked();
      return true;
    }
    if (capacity_ == 0 && blockedReceivers_ > senders_.size()) {
      // Nobody waits on this offer: an idle receiver takes it.
      senders_.push_back(std::make_shared<Slot>(std::move(value)));
      ReadyLocked();
      return true;
    }
    return false;
  }

  // The next value; nullopt once the channel is closed and drained.
  std::optional<T> Receive() { return Receive(Context::Background()); }

  // As Receive; nullopt also when `ctx` is done first (already done: at once).
  std::optional<T> Receive(const Context& ctx) {
    bool ctxDone = false;
    CancelRegistration watch = ctx.OnDone([this, &ctxDone] {
      std::lock_guard<std::mutex> lock(mu_);
      ctxDone = true;
      recvCv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (ctxDone) return std::nullopt;
      std::optional<T> out;
      switch (TakeLocked(out)) {
        case ReceiveStatus::kValue: return out;
        case ReceiveStatus::kClosed: return std::nullopt;
        case ReceiveStatus::kEmpty: break;
      }
      ++blockedReceivers_;
      recvCv_.wait(lock, [&] { return ctxDone || closed_ || !buffer_.empty() || !senders_.empty(); });
      --blockedReceivers_;
    }
  }

  // Never blocks: a value if one is ready, else nullopt (see Closed()).
  std::optional<T> TryReceive() {
    std::optional<T> out;
    TryReceiveInto(out);
    return out;
  }

  // Never blocks; tells a closed and drained channel from one that is merely
  // empty. On kValue, `out` holds the value.
  ReceiveStatus TryReceiveInto(std::optional<T>& out) {
    std::lock_guard<std::mutex> lock(mu_);
    return TakeLocked(out);
  }

  // Idempotent. Blocked senders return false; buffered values stay to be
  // drained.
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
    senders_.clear();
    sendCv_.notify_all();
    ReadyLocked();
  }

  bool Closed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }

  // Number of buffered values.
  size_t Size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return buffer_.size();
  }

  // Threads blocked in Send at the moment of the call.
  size_t BlockedSenders() const {
    std::lock_guard<std::mutex> lock(mu_);
    return blockedSenders_;
  }

  // Registers a waiter to be notified whenever a receive may have become
  // possible (a value arrived, a sender is offering one, or the channel closed).
  void AddWaiter(ChannelWaiter* waiter) {
    std::lock_guard<std::mutex> lock(mu_);
    waiters_.push_back(waiter);
  }

  void RemoveWaiter(ChannelWaiter* waiter) {
    std::lock_guard<std::mutex> lock(mu_);
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
  }

 private:
  // A value offered by a sender that could not buffer it.
  struct Slot {
    explicit Slot(T v) : value(std::move(v)) {}
    T value;
    bool taken = false;
  };

  ReceiveStatus TakeLocked(std::optional<T>& out) {
    if (!buffer_.empty()) {
      out.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
      if (!senders_.empty()) {
        // Room again: the longest-waiting sender's value moves into the buffer.
        auto slot = std::move(senders_.front());
        senders_.pop_front();
        buffer_.push_back(std::move(slot->value));
        slot->taken = true;
        sendCv_.notify_all();
      }
      return ReceiveStatus::kValue;
    }
    if (!senders_.empty()) {
      auto slot = std::move(senders_.front());
      senders_.pop_front();
      out.emplace(std::move(slot->value));
      slot->taken = true;
      sendCv_.notify_all();
      return ReceiveStatus::kValue;
    }
    return closed_ ? ReceiveStatus::kClosed : ReceiveStatus::kEmpty;
  }

  void ReadyLocked() {
    recvCv_.notify_all();
    for (ChannelWaiter* w : waiters_) w->Notify();
  }

  // Tests wait until a receiver blocks or a select watches.
  friend struct testing::Peek<Channel>;

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable recvCv_;
  std::condition_variable sendCv_;
  std::deque<T> buffer_;
  std::deque<std::shared_ptr<Slot>> senders_;
  size_t blockedReceivers_ = 0;
  size_t blockedSenders_ = 0;
  bool closed_ = false;
  std::vector<ChannelWaiter*> waiters_;
};

template <class T>
std::shared_ptr<Channel<T>> MakeChannel(size_t capacity = 0) {
  return std::make_shared<Channel<T>>(capacity);
}

}  // namespace quorvex::support
