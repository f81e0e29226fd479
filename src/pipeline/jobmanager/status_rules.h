// When following a job ends, by its stored status. Both job trackers apply
// these rules after every update.
#pragma once

#include <string_view>

#include "pipeline/jobmanager/job.h"

namespace quorvex::jobmanager {

struct TrackingDecision {
  bool ends = false;       // the job has reached its end
  bool errorLine = false;  // the end is logged as the error "Job <status>!"
};

// "completed", "skipped", "ignored", "passed" end the job well; "aborted",
// "ostrel_error", "timeout", "stopped", "error" end it badly (with an error
// line); "failed" ends it once no task is "running" (the error line only when
// `verbose`); every other status means the job goes on. A "blocked" status
// is stored as "failed" before these rules see it.
TrackingDecision DecideTracking(const Job& stored, bool verbose);

}  // namespace quorvex::jobmanager
