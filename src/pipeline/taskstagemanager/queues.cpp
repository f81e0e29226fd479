/*
 * Hands out the one stage-event queue, built once on its first call.
 */
#include "pipeline/taskstagemanager/queues.h"

namespace quorvex::taskstagemanager {

jobmanager::ProcessQueue<TaskStage>& StageUpdateQueue() {
  static jobmanager::ProcessQueue<TaskStage> queue;
  return queue;
}

}  // namespace quorvex::taskstagemanager
