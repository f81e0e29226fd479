#include "tunnel/apiserver/request_forwarder.h"

#include <utility>

#include "support/format.h"
#include "support/start_thread.h"

namespace quorvex::apiserver {

RequestForwarder::RequestForwarder(const support::Context& ctx, std::shared_ptr<core::DiscoveryQueue> queue)
    : queue_(std::move(queue)) {
  std::tie(ctx_, cancel_) = support::WithCancel(ctx);
  auto task = support::StartThread([this] { Run(); });
  if (task.ok()) {
    task_ = std::move(*task);
  } else {
    notStarted_ = support::Errorf("the discovery requests' hand-over cannot start: %w", task.err());
  }
}

RequestForwarder::~RequestForwarder() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // A hand-over blocked on a reader that never comes gives up.
  cancel_();
  if (task_.joinable()) task_.join();
}

void RequestForwarder::Push(models::DiscoveryRequest request) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ || !queue_) return;
    pending_.push_back(std::move(request));
  }
  cv_.notify_one();
}

void RequestForwarder::Run() {
  for (;;) {
    models::DiscoveryRequest next;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      if (stopping_) return;
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    // False once the context ends or the queue is closed: nobody will read
    // this request or any later one.
    if (!queue_->Send(std::move(next), ctx_)) {
      std::lock_guard<std::mutex> lock(mu_);
      pending_.clear();
      stopping_ = true;
      return;
    }
  }
}

}  // namespace quorvex::apiserver
