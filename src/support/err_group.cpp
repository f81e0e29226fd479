#include "support/err_group.h"

#include <utility>

#include "support/start_thread.h"
#include "support/work_pool.h"

namespace quorvex::support {

ErrGroup::~ErrGroup() {
  Wait();
}

void ErrGroup::Failed(const error& err) {
  std::lock_guard<std::mutex> lock(mu_);
  if (err && !first_) first_ = err;
}

void ErrGroup::Finish(const error& err, std::list<std::thread>::iterator self) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Joined by the next Go or Wait, once this thread has left the task.
    ended_.splice(ended_.end(), running_, self);
    cv_.notify_all();
  }
  Failed(err);
}

error ErrGroup::Go(std::function<error()> task) {
  std::list<std::thread> ended;
  error notStarted;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended.swap(ended_);
    // The thread finds its place in running_ through `self`; it cannot
    // reach Finish before the lock is released, by which time its handle is
    // there.
    const auto self = running_.emplace(running_.end());
    auto started = StartThread([this, self, task = std::move(task)] { Finish(CallGuarded(task), self); });
    if (started.ok()) {
      *self = std::move(*started);
    } else {
      running_.erase(self);
      notStarted = started.err();
    }
  }
  for (auto& thread : ended) thread.join();
  if (notStarted) Failed(notStarted);
  return notStarted;
}

error ErrGroup::Wait() {
  std::list<std::thread> ended;
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return running_.empty(); });
    ended.swap(ended_);
  }
  for (auto& thread : ended) thread.join();
  std::lock_guard<std::mutex> lock(mu_);
  return first_;
}

}  // namespace quorvex::support
