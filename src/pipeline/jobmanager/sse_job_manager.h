// The event-stream job tracker: follows the job from the service's events,
// which the event manager puts on TaskListQueue and JobUpdateQueue.
#pragma once

#include <map>
#include <string>

#include "pipeline/jobmanager/shared_manager.h"

namespace quorvex::jobmanager {

class jobSSEManager final : public jobManager {
 public:
  explicit jobSSEManager(Deps deps) : jobManager(deps) {}

  support::Result<Job> Track(const support::Context& ctx, const std::string& jobID,
                             const std::shared_ptr<SummaryQueue>& summaries,
                             const models::ZentrailYamlConfig& model) override;

 private:
  std::map<std::string, bool> TaskMap;  // IDs of the tasks already seen
};

}  // namespace quorvex::jobmanager
