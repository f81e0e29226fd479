// The second phase of a run: the job is created, its side tasks start, the
// tunnels come up, the project and the processed job file go up, the secrets
// are stored and the job is dispatched.
#include <filesystem>
#include <map>
#include <system_error>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/featureflags/featureflags.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "support/byte_count.h"
#include "pipeline/core/pipeline.h"
#include "pipeline/core/pipeline_tunnel_startup.h"
#include "platform/staged_files.h"
#include "support/defer.h"
#include "support/utf8_path.h"

namespace quorvex::core {
namespace {

constexpr int64_t kMaxArchiveBytes = 2'500'000'000;

// The k-th report-configuration link goes to the k-th entry that has a
// configuration file, as far as the links go.
void LinkReportConfigurations(models::PartialReportsArray& reports, const models::ReportConfigArray& links) {
  size_t k = 0;
  for (auto& entry : reports) {
    if (entry.ConfigPath.empty()) continue;
    if (k >= links.size()) break;
    entry.ConfigPathURL = links[k++];
  }
}

// Whether the project travels as an archive, or only the job file does.
bool SendsArchive(const models::ZentrailYamlConfig& job) {
  if (job.InstaMode || job.ItafMode) return false;
  const std::string& platform = job.SourcePayload.Platform;
  if (platform == "git" || platform == "projectLink") return false;
  if (platform == "realDevice") {
    const auto& args = job.Framework.Args;
    return args && (args->PreservedDevice || args->PrivateCloud);
  }
  return true;
}

}  // namespace

support::error Pipeline::createToDispatch() {
  static constexpr Step kSteps[] = {
      {"the job's creation", &Pipeline::createJob},     {"the tunnels", &Pipeline::awaitTunnels},
      {"the project's upload", &Pipeline::sendProject}, {"the masked copy", &Pipeline::sendMaskedCopy},
      {"the job's secrets", &Pipeline::storeSecrets},   {"the dispatch", &Pipeline::dispatch},
  };
  return runSteps(kSteps);
}

support::error Pipeline::createJob() {
  // A console that can no longer be written is found before the job exists
  // (a failed write is heard of only after its event has gone round): the
  // run stops as on a hang-up, with no job to abort.
  if (!deps_.outputs.Writable()) {
    deps_.logger.Debugf("The console can no longer be written: no job is made");
    return ErrRunInterrupted;
  }
  QVX_TRY(requestJob());
  const std::string jobID = adoptJob();
  if (model_->IsPointThree()) QVX_TRY(startEngineAPIServer());
  if (auto err = startSideTasks(answer_, jobID)) return abortAfterLocalFailure(err);
  logJobCreated(jobID);
  if (model_->CollectLocalGitData) {
    if (auto err = startGitInfoTask(jobID)) return abortAfterLocalFailure(err);
  }
  return nullptr;
}

support::error Pipeline::requestJob() {
  // Under the run's own context: an interrupt once the request is on its
  // way lets it finish, so that the job it makes is known and aborted.
  JobUploadLink created = deps_.receptionManager.GetJobUploadLink(deps_.ctx, *model_);
  if (created.err || !created.answer) {
    support::error err = created.err ? created.err : support::New("the job-creation answer is missing");
    if ((created.status == 401 || created.status == 403) && featureOn(featureflags::kMatrixFeature)) {
      err = support::Errorf(
          "error while getting job upload link: %w. You do not have access to trigger job in this Project, please "
          "connect with your Admin or Onboarding Team",
          err);
    } else {
      deps_.logger.Errorf("%s - Unable to get job upload link.", err);
    }
    return err;
  }
  answer_ = std::move(*created.answer);
  return nullptr;
}

std::string Pipeline::adoptJob() {
  models::ZentrailYamlConfig& job = *model_;
  LinkReportConfigurations(job.PartialReports, answer_.ConfigFile);
  // The model holds the job ID from here on; every later step reads it there.
  job.JobID = answer_.JobID;
  deps_.job.Set(job.JobID);
  job.SetCustomSlackChannel(deps_.ctx, deps_.cfg, deps_.logger, deps_.requester, job.JobID);
  return job.JobID;
}

support::error Pipeline::startEngineAPIServer() {
  // Runners of such a job post to a queue that nothing reads.
  auto unread = support::MakeChannel<models::DiscoveryRequest>();
  unread->Close();
  QVX_TRY(startAPIServer(unread));
  if (model_->TestDiscoveryResultV3.empty()) {
    return support::New(" No tests found in discovery results object");
  }
  return nullptr;
}

void Pipeline::logJobCreated(const std::string& jobID) {
  lumber::Logger& log = deps_.logger;
  const models::ZentrailYamlConfig& job = *model_;
  log.Debugf("Job ID: %s", jobID);
  if (!job.TriggerSource.empty()) {
    log.Debugf("User - %s, triggered job with ID %s from %s", deps_.cfg.User, jobID, job.TriggerSource);
  }
  if (!job.TestType.empty()) {
    log.Debugf("User has provided %s as test type for the job with ID %s", job.TestType, jobID);
  }
}

support::error Pipeline::startGitInfoTask(const std::string& jobID) {
  // Never waited for by the run: it may outlive the run's end by the end
  // wait at most, when the pipeline goes (see ~Pipeline). The run's
  // cancellation does not reach it.
  gitTasks_.Add(1);
  auto notStarted = spawn([this, jobID, diffLink = answer_.GitDiff] {
    support::Defer done([this] { gitTasks_.Done(); });
    std::optional<GitInfo> info = deps_.gitInfoManager.Summary(lifetime_);
    if (diffLink.empty() || !info) return;
    if (auto err = deps_.gitInfoManager.UploadGitInfo(lifetime_, jobID, *info, diffLink)) {
      deps_.logger.Debugf("error in saving git_info on Quorvex systems: %+v", err);
    }
  });
  if (!notStarted) return nullptr;
  gitTasks_.Done();
  return support::Errorf("the repository's information cannot be sent: %w", notStarted);
}

support::error Pipeline::awaitTunnels() {
  models::ZentrailYamlConfig& job = *model_;
  std::vector<std::string> names;
  if (!job.TunnelNames.empty()) names.push_back(job.TunnelNames.front());
  auto ready = support::MakeChannel<TunnelsReady>();
  if (auto err = tunnels_->Start(sideCtx_, job, std::move(names), errors_, ready)) {
    return abortAfterLocalFailure(err);
  }
  return WaitForTunnels(deps_.interruptible, deps_.logger, ready, errors_);
}

support::error Pipeline::sendProject() {
  return SendsArchive(*model_) ? uploadPayload(answer_) : uploadConfigOnly(answer_);
}

support::error Pipeline::sendMaskedCopy() {
  if (!answer_.RawYaml.empty()) {
    // The masked copy is a courtesy to the job's page; the run never depends on it.
    (void)deps_.receptionManager.UploadRawYamlFile(deps_.interruptible, answer_.RawYaml,
                                                   deps_.zentrailYamlConfigManager.GetYamlFilePath(), model_->JobID);
  }
  return nullptr;
}

support::error Pipeline::storeSecrets() {
  const config::Config& cfg = deps_.cfg;
  if (cfg.SecretsFile.empty()) return nullptr;
  if (auto err = deps_.secretsManager.SetSecretsFromFile(deps_.interruptible, model_->JobID, cfg.SecretsFile, cfg.Env,
                                                         cfg.User, cfg.Key, deps_.jobManager.GetOrgID())) {
    deps_.logger.Errorf("error occurred while seting secrets %v", err);
    return err;
  }
  return nullptr;
}

support::error Pipeline::dispatch() {
  lumber::Logger& log = deps_.logger;
  const support::Context& ctx = deps_.interruptible;
  if (auto err = deps_.dispatcherManager.DispatchJob(ctx, *model_, answer_.BlobName)) {
    const errs::Err* coded = errs::AsErr(err);
    if (coded == nullptr) {
      log.Errorf("%s Unable to dispatch job.", err);
    } else if (support::Is(coded->OrigErr, support::Canceled) && ctx.Done()) {
      // The interrupt's own path aborts the job and says whether the
      // service did; nothing is aborted here.
      log.Debugf("the dispatch was interrupted");
    } else {
      log.Errorf("%s", err);
    }
    return err;
  }
  jobLinkOnReturn_ = true;
  return nullptr;
}

support::error Pipeline::startSideTasks(const models::ReceptionResponse& answer, const std::string& jobID) {
  // Each side task marks the pipeline's wait group done when it ends.
  auto counted = [this](const char* what, std::function<void()> task) -> support::error {
    wg_.Add(1);
    auto notStarted = spawn([this, task = std::move(task)] {
      support::Defer done([this] { wg_.Done(); });
      task();
    });
    if (!notStarted) return nullptr;
    wg_.Done();
    return support::Errorf("%s cannot start: %w", what, notStarted);
  };
  if (featureOn(featureflags::kSSEFeature)) {
    QVX_TRY(counted("the job's event stream", [this] {
      support::error err = deps_.eventManager.StartEventManager(sideCtx_, *model_);
      deps_.eventManager.StopEventManager();
      // Without its events the job cannot be followed: the run fails, as
      // when the run-time API server fails.
      if (err) errors_->Send(abortAfterLocalFailure(err), lifetime_);
    }));
  }
  if (deps_.cfg.Remote && !answer.AnalyzeResult.empty()) {
    QVX_TRY(counted("the analyzer results' upload", [this, link = answer.AnalyzeResult] {
      if (auto err = deps_.receptionManager.UploadAnalyzerResults(sideCtx_, global::AnalyzeResultPath(), link)) {
        deps_.logger.Debugf("unable to upload analyzer results: %v", err);
      }
    }));
  }
  // The run's cancellation does not cut the notification short; the end
  // wait bounds it.
  return counted("the job-created notification", [this, jobID] {
    deps_.xkqManager.SendXkqEvent(lifetime_,
                                  {{"event_type", "JOB_CREATED"}, {"username", deps_.cfg.User}, {"jobId", jobID}});
  });
}

support::error Pipeline::uploadPayload(const models::ReceptionResponse& answer) {
  lumber::Logger& log = deps_.logger;
  const config::Config& cfg = deps_.cfg;
  std::string archivePath;
  // An archive of ours goes with `made` on every way out, a failed or
  // interrupted upload included, so that failed runs do not pile them up.
  platform::StagedFile made;
  const bool givenZip = !cfg.UseZip.empty();
  if (givenZip) {
    log.Debugf("Zip location provided: %s\n", cfg.UseZip);
    archivePath = cfg.UseZip;
  } else {
    // The archive is made here: a write the system refuses (a full disk, a
    // file-size limit) is a local failure of a job that exists.
    if (auto err = makeArchive(answer, made)) return abortAfterLocalFailure(err);
    archivePath = made.path();
  }
  QVX_TRY(sendArchive(answer, archivePath));
  if (cfg.PreserveJobPayload || givenZip) {
    made.Keep();
    log.Infof("Preserving the code archive: %s", archivePath);
    return nullptr;
  }
  if (auto err = deps_.archiveManager.DeleteArchive(made)) {
    log.Errorf("%s - Error while deleting code archive.", err);
    deps_.jobManager.PrintJobLink(model_->JobID, model_->TestType);
    return err;
  }
  log.Debugf("Successfully deleted code archive: %s\n", archivePath);
  return nullptr;
}

support::error Pipeline::makeArchive(const models::ReceptionResponse& answer, platform::StagedFile& made) {
  const terminal::TerminalHelper& th = deps_.th;
  models::ZentrailYamlConfig& job = *model_;
  auto rendered = deps_.zentrailYamlConfigManager.GetYamlContent(deps_.interruptible, job);
  if (!rendered.ok()) {
    deps_.logger.Errorf("%s - Error while generating intermediate .%s.yaml file.", rendered.err(), "quorvex");
    return rendered.err();
  }
  auto spinner = th.StartSpinner("Creating archive: ");
  ArchiveResult archive = createArchive(deps_.archiveManager.GetQuorvexZipPrefix() + job.JobID, *rendered, answer);
  if (archive.err) {
    // The archive it left, if any, goes with the result unless it is kept.
    if (deps_.cfg.PreserveJobPayload) archive.archive.Keep();
    th.StopSpinner(spinner, archive.err.Error() + "\n    Error while preparing code archive");
    return archive.err;
  }
  made = std::move(archive.archive);
  return checkArchiveSize(made.path(), spinner);
}

support::error Pipeline::checkArchiveSize(const std::string& archivePath,
                                          const std::shared_ptr<terminal::Spinner>& spinner) {
  const terminal::TerminalHelper& th = deps_.th;
  std::error_code ec;
  const auto size = std::filesystem::file_size(support::Utf8Path(archivePath), ec);
  if (ec) {
    support::error err = support::New(ec.message());
    deps_.logger.Errorf("Error in finding archive: %s\n", err);
    th.StopSpinner(spinner, "");
    return err;
  }
  deps_.logger.Debugf("Zip file size: %+v", support::ByteCountSI(static_cast<int64_t>(size)));
  if (static_cast<int64_t>(size) > kMaxArchiveBytes) {
    support::error coded = errs::New(
        "ERR::ZIP::UPL", "Unable to upload zip file. " +
                             support::Sprintf("zip file size exceeded %+v", support::ByteCountSI(kMaxArchiveBytes)));
    th.StopSpinner(spinner, coded.Error() + "\n    Error while preparing code archive");
    return errs::ErrZipSizeExceeded;
  }
  th.StopSpinner(spinner, support::Sprintf("Payload successfully created: %+v\n",
                                           support::ByteCountSI(static_cast<int64_t>(size))));
  deps_.logger.Debugf("Archive location: %s\n", archivePath);
  return nullptr;
}

support::error Pipeline::sendArchive(const models::ReceptionResponse& answer, const std::string& archivePath) {
  const terminal::TerminalHelper& th = deps_.th;
  auto uploading = th.StartSpinner("Uploading Payload: ");
  if (auto err = deps_.receptionManager.UploadJobPayloadAndYaml(deps_.interruptible, answer, archivePath, *model_)) {
    th.StopSpinner(uploading,
                   th.Failure(support::Sprintf("Failed uploading the Job payload, with error: %s\n\n", err)));
    return err;
  }
  th.StopSpinner(uploading, th.Success("Job payload uploaded successfully\n\n"));
  return nullptr;
}

support::error Pipeline::uploadConfigOnly(const models::ReceptionResponse& answer) {
  const terminal::TerminalHelper& th = deps_.th;
  const support::Context& ctx = deps_.interruptible;
  auto spinner = th.StartSpinner("Uploading Config: ");
  if (auto err = deps_.receptionManager.UploadYaml(ctx, answer.Config, answer.CucumberContext, *model_)) {
    th.StopSpinner(spinner, th.Failure(support::Sprintf("Failed uploading the Job config, with error: %s\n\n", err)));
    return err;
  }
  if (ctx.Done()) {
    th.StopSpinner(spinner, th.Failure("Aborting job because of context cancel request\n\n"));
    return ctx.Err();
  }
  th.StopSpinner(spinner, th.Success("Job config uploaded successfully\n\n"));
  return nullptr;
}

}  // namespace quorvex::core
