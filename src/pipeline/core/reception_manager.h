// The reception service as the pipeline holds it: it creates the job and
// takes the job's inputs (payload archive, processed job file, report
// configurations, the job file as written, the analysis record) to the
// storage links its answer hands out.
#pragma once

#include <optional>
#include <string>

#include "jobfile/models/service_records.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/context.h"
#include "support/error.h"

namespace quorvex::core {

// The answer of the job-creation request: the decoded answer (none when the
// request failed before one was decoded), the HTTP status (0 when no answer
// came) and the failure.
struct JobUploadLink {
  std::optional<models::ReceptionResponse> answer;
  int status = 0;
  support::error err;
};

class ReceptionManager {
 public:
  virtual ~ReceptionManager() = default;

  // Creates the job; on success the answer names a job ID that is a UUID.
  virtual JobUploadLink GetJobUploadLink(const support::Context& ctx, const models::ZentrailYamlConfig& job) = 0;

  // Uploads the analysis record at `relativePath` (inside the target
  // directory) to `link`.
  virtual support::error UploadAnalyzerResults(const support::Context& ctx, const std::string& relativePath,
                                               const std::string& link) = 0;

  // Uploads the payload archive, then the processed job file and the report
  // configurations, to the answer's links.
  virtual support::error UploadJobPayloadAndYaml(const support::Context& ctx, const models::ReceptionResponse& answer,
                                                 const std::string& archivePath,
                                                 const models::ZentrailYamlConfig& job) = 0;

  // Uploads the masked copy of the job file as written to `link`.
  virtual support::error UploadRawYamlFile(const support::Context& ctx, const std::string& link,
                                           const std::string& jobFilePath, const std::string& jobID) = 0;

  // Writes and uploads the processed job file, and the cucumber context when
  // one was left by discovery.
  virtual support::error UploadYaml(const support::Context& ctx, const std::string& configLink,
                                    const std::string& cucumberContextLink, const models::ZentrailYamlConfig& job) = 0;
};

}  // namespace quorvex::core
