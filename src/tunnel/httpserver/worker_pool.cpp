#include "tunnel/httpserver/worker_pool.h"

#include "support/start_thread.h"

namespace quorvex::httpserver {

void WorkerPool::Add(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (shutdown_) return;  // nothing runs it any more: the job is dropped
    if (jobs_.size() + 1 <= idle_ || workers_.size() >= max_) {
      jobs_.push_back(std::move(job));
      cv_.notify_one();
      return;
    }
    auto worker = support::StartThread([this] { Work(); });
    if (worker.ok()) workers_.push_back(std::move(*worker));
    // A thread that cannot start leaves the job to the workers there are.
    if (worker.ok() || !workers_.empty()) {
      jobs_.push_back(std::move(job));
      cv_.notify_one();
      return;
    }
  }
  // No worker at all, and none can start: the job runs here.
  job();
}

void WorkerPool::Shutdown() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    shutdown_ = true;
    workers.swap(workers_);
  }
  cv_.notify_all();
  for (auto& w : workers) w.join();
}

void WorkerPool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [&] { return !jobs_.empty() || shutdown_; });
    --idle_;
    if (jobs_.empty()) return;  // shutting down
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace quorvex::httpserver
