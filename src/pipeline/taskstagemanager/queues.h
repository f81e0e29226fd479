// The process-wide queue of stage events: fed by the event manager with every
// stage event of the job (and, after the event stream reconnects, with the
// job's whole stage list), drained by the event-stream stage tracker. It
// exists from its first use until the process ends and holds up to 5000
// stages; sends name the run's context, as for the job manager's queues.
#pragma once

#include "pipeline/jobmanager/queues.h"
#include "pipeline/taskstagemanager/task_stage.h"

namespace quorvex::taskstagemanager {

jobmanager::ProcessQueue<TaskStage>& StageUpdateQueue();

}  // namespace quorvex::taskstagemanager
