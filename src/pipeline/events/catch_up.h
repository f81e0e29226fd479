// Runs one kind of catch-up (re-reading what the event stream may have
// missed) on a thread of its own, at most one run at a time: a request while
// a run is going makes exactly one more run after it, however many come.
// Without a thread to spare, a run happens on the thread that asks for it.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

namespace quorvex::events {

class CatchUpRunner {
 public:
  explicit CatchUpRunner(std::function<void()> run) : run_(std::move(run)) {}
  ~CatchUpRunner() { Join(); }
  CatchUpRunner(const CatchUpRunner&) = delete;
  CatchUpRunner& operator=(const CatchUpRunner&) = delete;

  // Starts a run, or asks for one more after the run that is going.
  void Request();

  // Waits until no run is going or asked for. Requests must have stopped.
  void Join();

 private:
  void Loop();

  std::function<void()> run_;
  std::mutex mu_;  // guards running_, pending_ and thread_
  bool running_ = false;
  bool pending_ = false;
  std::thread thread_;
};

}  // namespace quorvex::events
