// The report download as the pipeline holds it: once a tracked job has
// ended, the reports the job file asks for are fetched.
#pragma once

#include "jobfile/models/zentrail_yaml_config.h"
#include "pipeline/jobmanager/job.h"
#include "support/context.h"
#include "support/error.h"

namespace quorvex::core {

class ReportManager {
 public:
  virtual ~ReportManager() = default;

  virtual support::error DownloadReport(const support::Context& ctx, jobmanager::Job job,
                                        const models::ZentrailYamlConfig& model) = 0;
};

}  // namespace quorvex::core
