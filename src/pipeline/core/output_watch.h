// The run's console as the pipeline asks about it just before the job is
// made: a run whose output can no longer be written creates no job, as an
// interrupt before the job creates none.
#pragma once

namespace quorvex::core {

class OutputWatch {
 public:
  virtual ~OutputWatch() = default;
  // Whether the console can still be written. When it cannot, the run has
  // been stopped as on a hang-up before this returns: the pipeline's
  // interruptible context has ended.
  virtual bool Writable() = 0;
};

}  // namespace quorvex::core
