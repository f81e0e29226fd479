// The dispatch service as the pipeline holds it: it starts a created job
// once its inputs are uploaded.
#pragma once

#include <string>

#include "jobfile/models/zentrail_yaml_config.h"
#include "support/context.h"
#include "support/error.h"

namespace quorvex::core {

class DispatcherManager {
 public:
  virtual ~DispatcherManager() = default;

  // `blobName` is the storage name of the payload that the job-creation
  // answer named.
  virtual support::error DispatchJob(const support::Context& ctx, const models::ZentrailYamlConfig& job,
                                     const std::string& blobName) = 0;
};

}  // namespace quorvex::core
