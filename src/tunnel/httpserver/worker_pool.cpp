#include "tunnel/httpserver/worker_pool.h"

namespace quorvex::httpserver {

void WorkerPool::Add(std::function<void()> job) {
  std::lock_guard lock(mu_);
  if (shutdown_) return;  // nothing runs it any more: the job is dropped
  jobs_.push_back(std::move(job));
  if (jobs_.size() > idle_ && workers_.size() < max_) {
    workers_.emplace_back([this] { Work(); });
  }
  cv_.notify_one();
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
