// The job manager as the pipeline, the run step and the stage managers hold
// it: the client's handle on one dispatched job. It follows the job to its
// end (Track), tells which tasks failed, sends the abort request, prints the
// job's web link and keeps the last known state of the job. GetJobManager
// (factory.h) picks the polling or the event-stream implementation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/global/global.h"
#include "pipeline/jobmanager/job.h"
#include "pipeline/jobmanager/summary.h"
#include "pipeline/jobmanager/task_info.h"
#include "support/channel.h"
#include "support/context.h"
#include "support/error.h"
#include "support/result.h"
#include "jobfile/models/fwd.h"

namespace quorvex::jobmanager {

// The queue on which the job tracker hands the summary to the stage tracker.
// The run step makes it with room for one summary.
using SummaryQueue = support::Channel<JobDetailedSummary>;

class JobManager {
 public:
  virtual ~JobManager() = default;

  // Asks the service to abort the job. Errors: "ERR::JOB::POL" (the request
  // cannot be made, or the answer is no JSON), "ERR:HTTP:HOST" (no answer),
  // "ERR::JOB::ABT" (the service did not answer "success").
  virtual support::error AbortJob(const support::Context& ctx, const std::string& jobID) = 0;

  // GetTasksInStatus with "failed" for the tasks and the job.
  virtual support::Result<TaskInfo> GetFailedTasks(const support::Context& ctx, const Job& job) = 0;

  // A copy of the last known state of the job; an empty job until the
  // tracker's first update.
  virtual Job GetJob() const = 0;

  // Whether the job's final status is known: the tracker has seen the job
  // end. An interrupt from then on has no job left to abort.
  virtual bool JobEnded() const = 0;

  // GetTasksInStatus with "ostrel_error" for the tasks and the job.
  virtual support::Result<TaskInfo> GetOstrelErrorTasks(const support::Context& ctx, const Job& job) = 0;

  // The account's organisation ID, known after the login.
  virtual std::string GetOrgID() const = 0;

  // Keeps `job` as the last known state. When the job's status is
  // `jobStatus`, the IDs and remarks of its tasks in `taskStatus`, in task
  // order; "ERR::JOB::FLR" when such a job has no tasks at all. A job in
  // another status gives only the job's remark.
  virtual support::Result<TaskInfo> GetTasksInStatus(const support::Context& ctx, const Job& job,
                                                     const global::TaskStatus& taskStatus,
                                                     const global::JobStatus& jobStatus) = 0;

  // The test IDs of the tasks, in task order.
  virtual std::vector<std::string> GetTestIds(const std::vector<Task>& tasks) const = 0;

  // Logs the job's web link: the build page for device frameworks
  // ("ios/xcui", "android/espresso"), the job page for every other test type.
  virtual void PrintJobLink(const std::string& jobID, const std::string& testType) const = 0;

  // Follows the job until it reaches a final status and returns its final
  // state; on the way the summary goes to the stage tracker on `summaries`:
  // first an empty one when the job has ended, then the full one.
  virtual support::Result<Job> Track(const support::Context& ctx, const std::string& jobID,
                                     const std::shared_ptr<SummaryQueue>& summaries,
                                     const models::ZentrailYamlConfig& model) = 0;
};

}  // namespace quorvex::jobmanager
