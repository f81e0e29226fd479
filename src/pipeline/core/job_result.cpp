/*
 * Maps a finished job's final status and task flags to the error that selects the exit status. The
 * task flags are checked before the job's status.
 */
#include "pipeline/core/job_result.h"

#include "foundation/errs/errs.h"
#include "support/format.h"

namespace quorvex::core {

const support::error ErrJobFailed = support::New("Job failed.");

support::error JobResult(const std::string& status, bool failedTasks, bool ostrelErrorTasks) {
  if (ostrelErrorTasks) return errs::ErrOstrelErrorFound;
  if (failedTasks) return errs::ErrFailedTasksFound;
  // The task checks come first, so a job that ended "aborted" with failed tasks reports failed
  // tasks, not an abort.
  if (status == "aborted" || status == "timeout") return errs::ErrJobAborted;
  if (status == "ostrel_error") return errs::ErrOstrelErrorFound;
  if (status == "error" || status == "failed" || status == "blocked") {
    return support::Wrap(support::Sprintf("Job ended with status %q.", status), ErrJobFailed);
  }
  return nullptr;
}

}  // namespace quorvex::core
