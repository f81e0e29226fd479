#include "pipeline/events/catch_up.h"

#include "support/start_thread.h"

namespace quorvex::events {

void CatchUpRunner::Request() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_) {
      pending_ = true;
      return;
    }
    // A thread that ended its loop no longer takes the lock: joining it here
    // cannot wait on us.
    if (thread_.joinable()) thread_.join();
    running_ = true;
    auto started = support::StartThread([this] { Loop(); });
    if (started.ok()) {
      thread_ = std::move(*started);
      return;
    }
  }
  // No thread to spare: the catch-up runs here, before the caller goes on.
  Loop();
}

void CatchUpRunner::Loop() {
  for (;;) {
    run_();
    std::lock_guard<std::mutex> lock(mu_);
    if (pending_) {
      pending_ = false;
      continue;
    }
    running_ = false;
    return;
  }
}

void CatchUpRunner::Join() {
  std::thread last;
  {
    std::lock_guard<std::mutex> lock(mu_);
    last = std::move(thread_);
  }
  if (last.joinable()) last.join();
}

}  // namespace quorvex::events
