// Hands the discovery requests that the server accepted to the discovery
// queue, in the order they came, from a task of its own: an HTTP reply never
// waits for the queue's reader, however long that reader takes or if it never
// comes. Requests wait in memory until the reader takes them; those not taken
// when the forwarder goes away are dropped.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "jobfile/models/service_records.h"
#include "pipeline/core/discovery_queue.h"
#include "support/context.h"
#include "support/error.h"

namespace quorvex::apiserver {

class RequestForwarder {
 public:
  // Forwards until `ctx` ends or the forwarder is destroyed. A null queue
  // drops every request.
  RequestForwarder(const support::Context& ctx, std::shared_ptr<core::DiscoveryQueue> queue);
  // Stops forwarding and joins the task.
  ~RequestForwarder();
  RequestForwarder(const RequestForwarder&) = delete;
  RequestForwarder& operator=(const RequestForwarder&) = delete;

  // Why the forwarding task could not start; nil once it runs. Without it
  // no request would reach the queue.
  const support::error& NotStarted() const { return notStarted_; }

  // Never blocks.
  void Push(models::DiscoveryRequest request);

 private:
  void Run();

  support::Context ctx_;
  decltype(support::WithCancel(support::Context()).second) cancel_;  // cancels ctx_
  std::shared_ptr<core::DiscoveryQueue> queue_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<models::DiscoveryRequest> pending_;
  bool stopping_ = false;
  support::error notStarted_;
  std::thread task_;
};

}  // namespace quorvex::apiserver
