// The polling job tracker: follows the job by asking the sentinel service
// for its state at fixed intervals.
#pragma once

#include "pipeline/jobmanager/shared_manager.h"

namespace quorvex::jobmanager {

class jobAPIManager final : public jobManager {
 public:
  explicit jobAPIManager(Deps deps) : jobManager(deps) {}

  support::Result<Job> Track(const support::Context& ctx, const std::string& jobID,
                             const std::shared_ptr<SummaryQueue>& summaries,
                             const models::ZentrailYamlConfig& model) override;
};

}  // namespace quorvex::jobmanager
