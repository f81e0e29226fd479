// The reception manager: creates the job on the reception service and takes
// the job's inputs (payload archive, processed job file, report
// configurations, cucumber context, analysis record, the masked job file) to
// the pre-signed links of its answer, through a storage back-end chosen from
// each link's text. Stateless beyond what it borrows.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "foundation/httpclient/client.h"
#include "pipeline/core/reception_manager.h"
#include "pipeline/core/storage.h"
#include "platform/system.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::receptionmanager {

// The processed job file, written into the target directory.
inline constexpr std::string_view kProcessedJobFile = ".updatedquorvex.yaml";
// What the static discovery leaves in the target directory for the service.
inline constexpr std::string_view kCucumberContextFile = "cucumber_context.json";

class ReceptionManager final : public core::ReceptionManager {
 public:
  // What the manager borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;  // Env, User, Key, the target directory
    lumber::Logger& logger;
    const httpclient::ClientFactory& clients;
    core::StorageFactory& storage;  // one back-end per upload
    // Where REPO_NAME and TRIGGER_BY are read.
    const platform::Environment& env = platform::ProcessEnvironment();
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // per attempt of the job request
  };
  explicit ReceptionManager(Deps deps);

  core::JobUploadLink GetJobUploadLink(const support::Context& ctx, const models::ZentrailYamlConfig& job) override;
  support::error UploadAnalyzerResults(const support::Context& ctx, const std::string& relativePath,
                                       const std::string& link) override;
  support::error UploadJobPayloadAndYaml(const support::Context& ctx, const models::ReceptionResponse& answer,
                                         const std::string& archivePath,
                                         const models::ZentrailYamlConfig& job) override;
  support::error UploadRawYamlFile(const support::Context& ctx, const std::string& link, const std::string& jobFilePath,
                                   const std::string& jobID) override;
  support::error UploadYaml(const support::Context& ctx, const std::string& configLink,
                            const std::string& cucumberContextLink, const models::ZentrailYamlConfig& job) override;

 private:
  // Puts one local file to one link through the back-end its text names.
  support::error upload(const support::Context& ctx, const std::string& path, const std::string& link);
  // Each report configuration to its own entry's link.
  support::error uploadReportConfig(const support::Context& ctx, const models::ZentrailYamlConfig& job);
  void uploadCucumberContext(const support::Context& ctx, const std::string& link);

  Deps deps_;
  std::string targetDir_;
};

// The body of the job request for `job`, with REPO_NAME and TRIGGER_BY from
// `env`.
models::ReceptionRequest BuildReceptionRequest(const models::ZentrailYamlConfig& job, const platform::Environment& env);

// The answer's own refusal ("ERR::RESP::STRCT" with its `error` text), else
// the job ID's UUID check; a job ID that reads as a UUID in any of its forms
// is rewritten in the canonical one.
support::error ValidateResponse(models::ReceptionResponse& answer);

// The processed job file's text in the older shape the service still reads:
// a `runtime` or `partialReports` list of exactly one entry becomes that
// entry itself. Any other text is kept as it is.
std::string MapRuntimeToOlderFormat(std::string_view yaml, const models::ZentrailYamlConfig& job,
                                    lumber::Logger& logger);
std::string MapPartialReportsToOlderFormat(std::string_view yaml, const models::ZentrailYamlConfig& job,
                                           lumber::Logger& logger);

}  // namespace quorvex::receptionmanager
