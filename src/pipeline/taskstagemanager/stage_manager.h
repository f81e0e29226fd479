// The stage manager as the run step and the run-time API server hold it: it
// follows the stages that the job's tasks run, shows each finished stage
// under a "Running Job" progress bar, saves stage logs on request, counts
// finished scenarios and, once the job has ended, completes, prints and
// saves the job summary. GetStageManager (factory.h) picks the polling or
// the event-stream implementation.
#pragma once

#include <memory>

#include "jobfile/models/zentrail_yaml_config.h"
#include "pipeline/jobmanager/job_manager.h"
#include "support/channel.h"
#include "support/context.h"
#include "support/error.h"
#include "support/wait_group.h"

namespace quorvex::taskstagemanager {

// The queue on which the pipeline hands the processed job model to the stage
// tracker just before it starts following the job. The run step makes it
// with room for one model.
using JobModelQueue = support::Channel<models::ZentrailYamlConfig>;

class StageManager {
 public:
  virtual ~StageManager() = default;

  // The number of scenario stages seen finished so far. Safe to call from any
  // thread while the tracker runs.
  virtual int CompletedStageCount() const = 0;

  // Follows the stages of the job whose model arrives on `jobModels` until
  // the tracker's end rule holds or `ctx` ends, and completes the summary
  // that arrives on `summaries` (first an empty one when the job has ended,
  // then the full one). Releases the share of `wg` that the caller added for
  // it when it returns; the tasks it starts (the summary task, the stage-log
  // downloads) hold shares of their own until they end, so a run that waits
  // for `wg` ends only once result.json is written and the logs are saved,
  // or the run's context has ended.
  virtual support::error TrackTaskStage(const support::Context& ctx, support::WaitGroup& wg,
                                        const std::shared_ptr<JobModelQueue>& jobModels,
                                        const std::shared_ptr<jobmanager::SummaryQueue>& summaries) = 0;
};

}  // namespace quorvex::taskstagemanager
