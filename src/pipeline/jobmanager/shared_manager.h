// What both job trackers share: every operation of the job manager except
// Track, and the last known state of the job. The trackers build on it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "pipeline/jobmanager/job_manager.h"

namespace quorvex::config {
struct Config;
}
namespace quorvex::lumber {
class Logger;
}
namespace quorvex::requests {
class Requester;
}
namespace quorvex::terminal {
class TerminalHelper;
}

namespace quorvex::jobmanager {

class jobManager : public JobManager {
 public:
  // What the manager borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;  // Env, User, Key, OrgID
    lumber::Logger& logger;
    const terminal::TerminalHelper& th;
    requests::Requester& requester;  // the service calls
  };
  explicit jobManager(Deps deps) : deps_(deps) {}

  // PUT <ORCHESTRATOR_HOST>/v1.0/abort/<job ID> with the account's basic
  // authentication and {"remark":"job has been aborted by user","status":"aborted"}.
  // The answer's HTTP status is not looked at: its body decides.
  support::error AbortJob(const support::Context& ctx, const std::string& jobID) override;
  support::Result<TaskInfo> GetFailedTasks(const support::Context& ctx, const Job& job) override;
  Job GetJob() const override;
  support::Result<TaskInfo> GetOstrelErrorTasks(const support::Context& ctx, const Job& job) override;
  std::string GetOrgID() const override;
  // The copy into the last known state is made under the record's lock, so
  // that the pipeline and the stage tracker may ask at the same moment.
  support::Result<TaskInfo> GetTasksInStatus(const support::Context& ctx, const Job& job,
                                             const global::TaskStatus& taskStatus,
                                             const global::JobStatus& jobStatus) override;
  std::vector<std::string> GetTestIds(const std::vector<Task>& tasks) const override;
  void PrintJobLink(const std::string& jobID, const std::string& testType) const override;

 protected:
  // Replaces the last known state (the trackers, on every update).
  void StoreJob(Job job);

  const Deps& deps() const { return deps_; }

 private:
  Deps deps_;
  mutable std::mutex mu_;  // guards job_
  Job job_;
};

}  // namespace quorvex::jobmanager
