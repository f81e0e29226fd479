// ErrGroup: runs tasks on their own threads and collects the first error.
// The group's context is cancelled as soon as a task fails (so its siblings
// can stop early) and when Wait returns. The destructor waits for every task,
// so no task outlives the group.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/context.h"
#include "support/error.h"

namespace quorvex::support {

class ErrGroup {
 public:
  explicit ErrGroup(const Context& parent = Context::Background());
  ~ErrGroup();
  ErrGroup(const ErrGroup&) = delete;
  ErrGroup& operator=(const ErrGroup&) = delete;

  // Done when a task fails, when Wait returns, or when the parent is done.
  const Context& context() const;

  // At most `n` tasks run at once; Go blocks while that many run. n <= 0
  // lifts the limit.
  void SetLimit(int n);

  // Starts `task` on a new thread. A task that throws counts as failing with
  // the exception's text.
  void Go(std::function<error()> task);

  // Waits for every task started so far (and any they start), cancels the
  // group's context and returns the first error, or nil.
  error Wait();

 private:
  void Finish(const error& err);

  Context ctx_;
  CancelHandle cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::thread> threads_;
  error first_;
  int limit_ = 0;
  int active_ = 0;
};

}  // namespace quorvex::support
