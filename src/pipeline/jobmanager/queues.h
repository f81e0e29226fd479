// The process-wide queues through which the trackers and the event manager
// pass tasks, alerts and job updates. They exist from their first use until
// the process ends and hold up to 5000 values each. Every send names the
// run's context: a send that finds the queue full waits only until a value
// is taken or the run ends, so no task is left blocked on a queue that
// nobody reads any more.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/jobmanager/job.h"
#include "pipeline/jobmanager/task_info.h"
#include "support/channel.h"
#include "support/context.h"

namespace quorvex::jobmanager {

template <class T>
class ProcessQueue {
 public:
  static constexpr size_t kCapacity = 5000;

  ProcessQueue() = default;
  ProcessQueue(const ProcessQueue&) = delete;
  ProcessQueue& operator=(const ProcessQueue&) = delete;

  // Buffers the value; while the queue is full, waits until there is room.
  // False when `ctx` ended first (the value is dropped).
  bool Send(const support::Context& ctx, T value) { return channel_->Send(std::move(value), ctx); }

  // The next value, waiting for one; nullopt when `ctx` ended first.
  std::optional<T> Receive(const support::Context& ctx) { return channel_->Receive(ctx); }

  // The next value if one is waiting.
  std::optional<T> TryReceive() { return channel_->TryReceive(); }

  // The queue itself, for a reader that selects over several sources.
  const std::shared_ptr<support::Channel<T>>& Channel() const { return channel_; }

 private:
  std::shared_ptr<support::Channel<T>> channel_ = support::MakeChannel<T>(kCapacity);
};

// From the polling job tracker (and the polling stage tracker, to itself) to
// the polling stage tracker.
ProcessQueue<TaskAlert>& TaskAlertQueue();
// From the event manager, on a task-created event, to the event-stream job
// tracker: the new tasks, carrying only their IDs.
ProcessQueue<std::vector<Task>>& TaskListQueue();
// From the event manager, on a job-updated event and after a reconnection, to
// the event-stream job tracker.
ProcessQueue<Job>& JobUpdateQueue();
// From the event manager, when it has given the event stream up, to the
// event-stream job tracker, which then follows the job by polling: the job's
// ID.
ProcessQueue<std::string>& StreamGivenUpQueue();

}  // namespace quorvex::jobmanager
