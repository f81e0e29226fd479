// ErrGroup: runs tasks on their own threads and collects the first error.
// The group's context is cancelled as soon as a task fails (so its siblings
// can stop early) and when Wait returns. The destructor waits for every task,
// so no task outlives the group. A task's thread is joined soon after the
// task ends, so that what a group holds follows the tasks that run, not the
// tasks it ever ran.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "support/context.h"
#include "support/error.h"
#include "support/peek.h"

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
  // the exception's text. A task whose thread cannot start never runs: that
  // is returned here, for the caller to say or handle, and counts as the
  // group's error as a failed task does.
  [[nodiscard]] error Go(std::function<error()> task);

  // Waits for every task started so far (and any they start), cancels the
  // group's context and returns the first error, or nil.
  error Wait();

 private:
  // Tests count the threads a group holds.
  friend struct testing::Peek<ErrGroup>;

  // Records the end of a task (its thread is `self`, unless none started).
  void Finish(const error& err, std::list<std::thread>::iterator self);
  void Failed(const error& err);

  Context ctx_;
  CancelHandle cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::thread> running_;  // the threads of tasks that have not ended
  std::list<std::thread> ended_;    // the threads of tasks that have ended, not yet joined
  error first_;
  int limit_ = 0;
  int active_ = 0;
};

}  // namespace quorvex::support
