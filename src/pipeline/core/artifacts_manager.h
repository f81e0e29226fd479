// The artifact download as the pipeline holds it: once a tracked job has
// ended, its artifacts are fetched into the folders the job file names.
#pragma once

#include <string>

#include "jobfile/models/zentrail_yaml_config.h"
#include "pipeline/jobmanager/job.h"
#include "support/context.h"
#include "support/error.h"

namespace quorvex::core {

class ArtifactsManager {
 public:
  virtual ~ArtifactsManager() = default;

  // Through the per-task links of the finished job.
  virtual support::error DownloadArtifacts(const support::Context& ctx, jobmanager::Job job,
                                           const models::ZentrailYamlConfig& model) = 0;

  // Through the copy the service keeps of each task's container; may update
  // the job record.
  virtual support::error DownloadArtifactsStaticVersion(const support::Context& ctx, jobmanager::Job& job,
                                                        const models::ZentrailYamlConfig& model) = 0;

  // The whole job's artifacts as one archive.
  virtual support::error DownloadArtifactsZip(const support::Context& ctx, const std::string& jobID) = 0;
};

}  // namespace quorvex::core
