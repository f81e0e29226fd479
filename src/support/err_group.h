// ErrGroup: runs tasks on their own threads and collects the first error.
// The destructor waits for every task, so no task outlives the group. A
// task's thread is joined soon after the task ends, so that what a group
// holds follows the tasks that run, not the tasks it ever ran.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "support/error.h"
#include "support/peek.h"

namespace quorvex::support {

class ErrGroup {
 public:
  ErrGroup() = default;
  ~ErrGroup();
  ErrGroup(const ErrGroup&) = delete;
  ErrGroup& operator=(const ErrGroup&) = delete;

  // Starts `task` on a new thread. A task that throws counts as failing with
  // the exception's text. A task whose thread cannot start never runs: that
  // is returned here, for the caller to say or handle, and counts as the
  // group's error as a failed task does.
  [[nodiscard]] error Go(std::function<error()> task);

  // Waits for every task started so far (and any they start) and returns
  // the first error, or nil.
  error Wait();

 private:
  // Tests count the threads a group holds.
  friend struct testing::Peek<ErrGroup>;

  // Records the end of a task (its thread is `self`, unless none started).
  void Finish(const error& err, std::list<std::thread>::iterator self);
  void Failed(const error& err);

  std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::thread> running_;  // the threads of tasks that have not ended
  std::list<std::thread> ended_;    // the threads of tasks that have ended, not yet joined
  error first_;
};

}  // namespace quorvex::support
