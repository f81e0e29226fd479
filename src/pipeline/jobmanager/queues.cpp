/*
 * Each accessor owns one function-local static queue, built on its first call and shared by every
 * caller until the process ends.
 */
#include "pipeline/jobmanager/queues.h"

namespace quorvex::jobmanager {

ProcessQueue<TaskAlert>& TaskAlertQueue() {
  static ProcessQueue<TaskAlert> queue;
  return queue;
}

ProcessQueue<std::vector<Task>>& TaskListQueue() {
  static ProcessQueue<std::vector<Task>> queue;
  return queue;
}

ProcessQueue<Job>& JobUpdateQueue() {
  static ProcessQueue<Job> queue;
  return queue;
}

ProcessQueue<std::string>& StreamGivenUpQueue() {
  static ProcessQueue<std::string> queue;
  return queue;
}

}  // namespace quorvex::jobmanager
