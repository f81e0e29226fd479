// The run's one abort of its job, as the pipeline holds it: a failure that
// ends the job's run (tunnels that fail, a run-time API server that cannot
// start) asks it as an interrupt does, so that the job is aborted once,
// whatever asked first. The run step's gate offers it.
#pragma once

namespace quorvex::core {

class JobAborter {
 public:
  virtual ~JobAborter() = default;
  // Has the run's job aborted unless its abort is on its way or done, and
  // waits for the answer for at most the abort's own time. Sends nothing
  // before the job exists nor once it has ended; says the abort's fate
  // itself.
  virtual void AbortJob() = 0;
};

}  // namespace quorvex::core
