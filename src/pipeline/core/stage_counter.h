// The count of finished scenario stages that the stage tracker keeps while it
// follows the job. The run-time API server reads it from its own tasks while
// the tracker writes it, so implementations make the read safe against their
// writes. The stage manager of the pipeline offers it.
#pragma once

namespace quorvex::core {

class StageCounter {
 public:
  virtual ~StageCounter() = default;
  // The number of scenario stages seen finished so far; callable from any
  // thread at any time.
  virtual int CompletedStageCount() const = 0;
};

}  // namespace quorvex::core
