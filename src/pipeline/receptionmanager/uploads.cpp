// The uploads to the links of the job request's answer. Every upload builds
// the back-end that its own link names; the links are pre-signed, so no
// upload carries the account's credentials.
#include <filesystem>

#include "foundation/fileutils/fileutils.h"
#include "foundation/lumber/logger.h"
#include "jobfile/yamlconfigmanager/masked_copy.h"
#include "pipeline/receptionmanager/processed_job_file.h"
#include "pipeline/receptionmanager/reception_manager.h"
#include "platform/staged_files.h"
#include "support/format.h"
#include "support/utf8_path.h"

namespace quorvex::receptionmanager {

namespace fs = std::filesystem;

support::error ReceptionManager::upload(const support::Context& ctx, const std::string& path, const std::string& link) {
  auto storage = deps_.storage.NewStorageClient(core::StorageProviderForLink(link));
  return storage->Upload(ctx, path, link);
}

support::error ReceptionManager::UploadJobPayloadAndYaml(const support::Context& ctx,
                                                         const models::ReceptionResponse& answer,
                                                         const std::string& archivePath,
                                                         const models::ZentrailYamlConfig& job) {
  QVX_TRY(upload(ctx, archivePath, answer.Code));
  QVX_TRY(UploadYaml(ctx, answer.Config, answer.CucumberContext, job));
  return uploadReportConfig(ctx, job);
}

support::error ReceptionManager::uploadReportConfig(const support::Context& ctx,
                                                    const models::ZentrailYamlConfig& job) {
  for (const auto& report : job.PartialReports) {
    if (report.ConfigPath.empty()) continue;
    // Each entry goes to its own link; an entry the answer gave none is not
    // sent to another entry's link.
    if (report.ConfigPathURL.empty()) {
      deps_.logger.Warnf("No upload link for report configuration %s, skipping it", report.ConfigPath);
      continue;
    }
    deps_.logger.Debugf("Uploading report : %s", report.ConfigPath);
    QVX_TRY(upload(ctx, report.ConfigPath, report.ConfigPathURL));
  }
  return nullptr;
}

support::error ReceptionManager::UploadYaml(const support::Context& ctx, const std::string& configLink,
                                            const std::string& cucumberContextLink,
                                            const models::ZentrailYamlConfig& job) {
  const std::string path = (support::Utf8Path(targetDir_) / kProcessedJobFile).string();
  QVX_TRY_ASSIGN(std::string text, ProcessedJobFileText(job, deps_.logger));
  // The file holds the account's credentials: only its owner reads it, and a
  // reader never sees it half written.
  QVX_TRY(fileutils::WriteFileReplacing(path, text, 0600));

  deps_.logger.Debugf("Uploading yaml : %s", path);
  QVX_TRY(upload(ctx, path, configLink));

  auto mode = job.TestDiscovery.find("mode");
  auto command = job.TestDiscovery.find("command");
  if (mode != job.TestDiscovery.end() && mode->second.IsString() && mode->second.AsString() == "static" &&
      command != job.TestDiscovery.end() && command->second.IsString() &&
      command->second.AsString().find("fennick") != std::string::npos) {
    uploadCucumberContext(ctx, cucumberContextLink);
  }
  return nullptr;
}

void ReceptionManager::uploadCucumberContext(const support::Context& ctx, const std::string& link) {
  const std::string path = (support::Utf8Path(targetDir_) / kCucumberContextFile).string();
  deps_.logger.Debugf("Uploading cucumber_context : %s", path);
  // The context is a help to the service, not a requirement of the job.
  (void)upload(ctx, path, link);
}

support::error ReceptionManager::UploadAnalyzerResults(const support::Context& ctx, const std::string& relativePath,
                                                       const std::string& link) {
  const std::string path = (support::Utf8Path(targetDir_) / support::Utf8Path(relativePath)).string();
  std::error_code ec;
  fs::file_status status = fs::status(support::Utf8Path(path), ec);
  if (!fs::exists(status)) {
    return support::New(support::Sprintf(
        "stat %s: %s", path, ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message()));
  }
  deps_.logger.Debugf("Uploading analyzer result.json : %s", path);
  return upload(ctx, path, link);
}

support::error ReceptionManager::UploadRawYamlFile(const support::Context& ctx, const std::string& link,
                                                   const std::string& jobFilePath, const std::string& jobID) {
  auto masked = yamlconfigmanager::GetMaskedYamlFile(jobFilePath, jobID);
  if (!masked.ok()) {
    deps_.logger.Errorf("error while masking file %s %v", jobFilePath, masked.err());
    return masked.err();
  }
  // The copy goes whatever became of its upload: one left in the project
  // would travel in the next run's payload.
  support::error err = upload(ctx, masked->path(), link);
  (void)masked->Remove();
  if (err) {
    // Why it failed goes with it: a refused redirect names its status and
    // target, which tell a proxy or a captive portal from a failing store.
    deps_.logger.Errorf("error while uploading configuration file %s: %v", jobFilePath, err);
    return err;
  }
  return nullptr;
}

}  // namespace quorvex::receptionmanager
