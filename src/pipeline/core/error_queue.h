// The queue on which the pipeline's side tasks (the run-time API server and
// the tunnel tasks) report their failure. The pipeline makes it unbuffered:
// a report waits until the pipeline, or the task that drains late reports
// once the run has ended, takes it.
#pragma once

#include "support/channel.h"
#include "support/error.h"

namespace quorvex::core {

using ErrorQueue = support::Channel<support::error>;

}  // namespace quorvex::core
