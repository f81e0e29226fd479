// The result of a tracked run from the job's final status and its tasks: the
// error that selects the exit status.
#pragma once

#include <string>

#include "support/error.h"

namespace quorvex::core {

// Recognised through any wrapping: the job ended "error", "failed" or
// "blocked" although no task carries a failing status.
extern const support::error ErrJobFailed;

// Tasks in "ostrel_error" give ErrOstrelErrorFound; else failed tasks give
// ErrFailedTasksFound; else a final status "aborted" or "timeout" gives
// ErrJobAborted; else a final status "ostrel_error" gives
// ErrOstrelErrorFound and "error", "failed" or "blocked" an error that wraps
// ErrJobFailed and names the status; anything else gives none.
support::error JobResult(const std::string& status, bool failedTasks, bool ostrelErrorTasks);

}  // namespace quorvex::core
