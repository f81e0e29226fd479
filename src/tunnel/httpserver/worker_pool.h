// Threads for jobs that may wait: started as jobs arrive, up to a limit, and
// kept for the next ones; a job never waits for a thread while fewer than
// the limit are busy. Shutdown runs the jobs already given and joins; a
// job given after it is dropped. A thread that cannot start leaves its job
// to the workers there are, or, with none, to the caller, which runs it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvex::httpserver {

class WorkerPool {
 public:
  explicit WorkerPool(size_t max) : max_(max) {}
  ~WorkerPool() { Shutdown(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Add(std::function<void()> job);
  void Shutdown();

 private:
  void Work();

  const size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  size_t idle_ = 0;
  bool shutdown_ = false;
};

}  // namespace quorvex::httpserver
