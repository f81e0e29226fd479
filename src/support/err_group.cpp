#include "support/err_group.h"

#include <exception>
#include <system_error>
#include <utility>

namespace quorvex::support {

ErrGroup::ErrGroup(const Context& parent) {
  auto [ctx, cancel] = WithCancel(parent);
  ctx_ = std::move(ctx);
  cancel_ = std::move(cancel);
}

ErrGroup::~ErrGroup() {
  Wait();
}

const Context& ErrGroup::context() const {
  return ctx_;
}

void ErrGroup::SetLimit(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  limit_ = n;
  cv_.notify_all();
}

void ErrGroup::Finish(const error& err) {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (err && !first_) {
      first_ = err;
      first = true;
    }
    --active_;
    cv_.notify_all();
  }
  if (first) cancel_();
}

void ErrGroup::Go(std::function<error()> task) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return limit_ <= 0 || active_ < limit_; });
  ++active_;
  try {
    threads_.emplace_back([this, task = std::move(task)] {
      error err;
      try {
        err = task();
      } catch (const std::exception& e) {
        err = New(e.what());
      } catch (...) {
        err = New("task failed with an unknown exception");
      }
      Finish(err);
    });
  } catch (const std::system_error& e) {
    lock.unlock();
    Finish(New(std::string("cannot start task: ") + e.what()));
  }
}

error ErrGroup::Wait() {
  for (;;) {
    std::vector<std::thread> running;
    {
      std::lock_guard<std::mutex> lock(mu_);
      running.swap(threads_);
    }
    if (running.empty()) break;
    for (auto& t : running) t.join();
  }
  cancel_();
  std::lock_guard<std::mutex> lock(mu_);
  return first_;
}

}  // namespace quorvex::support
