// The container copy of version "0.1" and "0.2" job files: each task's part
// of the storage container is staged in the work folder, then laid out in
// the artifacts folder.
#include <algorithm>
#include <filesystem>

#include "foundation/config/config.h"
#include "foundation/downloads/downloads.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "foundation/downloads/dependency_path.h"
#include "jobfile/models/device_frameworks.h"
#include "packaging/artifactsmanager/artifactsmanager.h"
#include "packaging/artifactsmanager/blob_client.h"
#include "packaging/artifactsmanager/fetch.h"
#include "packaging/artifactsmanager/links.h"
#include "packaging/artifactsmanager/service.h"
#include "packaging/artifactsmanager/service_calls.h"
#include "pipeline/core/storage.h"
#include "platform/process.h"
#include "support/duration.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::artifactsmanager {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Wall time since start, as the duration text that the download log lines print.
std::string Elapsed(Clock::time_point start) {
  return support::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start));
}

// Every regular file below the folder, as paths relative to it with "/"
// between elements, in lexical order of their paths.
support::Result<std::vector<std::string>> StagedFiles(const std::string& staging) {
  std::vector<std::string> files;
  std::error_code ec;
  // The error_code overloads keep a failed walk from throwing; a staging folder that cannot be
  // opened comes back as an error naming its path.
  fs::recursive_directory_iterator it(support::Utf8Path(staging), fs::directory_options::none, ec);
  if (ec) return support::Errorf("walk %s: %s", staging, ec.message());
  // increment(ec) can set ec and end the walk in one step, so ec is checked both inside the loop
  // and after it.
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return support::Errorf("walk %s: %s", staging, ec.message());
    std::error_code statErr;
    // symlink_status does not follow links, so links and folders are skipped. A file whose status
    // cannot be read has no regular type and is skipped too.
    if (it->symlink_status(statErr).type() != fs::file_type::regular) continue;
    // Example: staging "/w/tmp/T1" and the file "/w/tmp/T1/logs/a.txt" give "logs/a.txt".
    files.push_back(it->path().lexically_relative(support::Utf8Path(staging)).generic_string());
  }
  if (ec) return support::Errorf("walk %s: %s", staging, ec.message());
  // Sorting fixes the order in which LayOut places the files, whatever order the walk produced.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

support::error ArtifactsManager::DownloadArtifactsStaticVersion(const support::Context& ctx, jobmanager::Job& job,
                                                                const models::ZentrailYamlConfig& model) {
  // The artifacts folder is resolved before the framework is checked, so device-package downloads
  // also fail first on a folder that cannot be had.
  QVX_TRY_ASSIGN(const std::string folder, ArtifactsFolder());
  if (models::IsDevicePackageFramework(model.Framework.Name)) return DownloadRealDevice(ctx, job, model, folder);
  QVX_TRY_ASSIGN(Service service, Service::Make(ctx, deps_.cfg, deps_.clients, deps_.transferTimeout));

  lumber::Logger& logger = deps_.logger;
  std::vector<std::string> failed;
  // answered turns true at the first 200. A non-200 before that ends the whole download with
  // StatusFailure; a non-200 after it only skips that task.
  bool answered = false;
  // One set of names for every task: no task's file replaces another's.
  LocalNames names;
  for (const auto& task : job.Tasks) {
    // Each task asks logistics for its container link. A failed transfer stops the download at
    // once as a host error marked ":ARTIFACTS", even when earlier tasks were saved.
    auto resp = service.Get(service.logistics + "/v1.0/artefacts/" + httpclient::PathSegment(task.ID) + "/path");
    if (!resp.ok()) return service.HostError(global::LOGISTICS_HOST, service.logistics, resp.err(), {":ARTIFACTS"});
    if (resp->status != 200) {
      if (!answered) return StatusFailure(resp->status);
      continue;
    }
    answered = true;
    ContainerPath path;
    if (auto err = support::FromServiceJson(resp->body, path)) return PollFailure(err);
    // An empty link gives nothing to fetch, and the task is skipped without being counted as
    // failed.
    if (path.Data.empty()) continue;

    logger.Debugf("\nArtifacts ready to be downloaded for task id: %s\n", task.ID);
    // A number of -1 skips the task. Any other number stands in for the task ID in the laid-out
    // paths.
    QVX_TRY_ASSIGN(const int64_t number, TaskNumber(service, task.ID));
    if (number == -1) continue;

    const std::string provider = core::StorageProviderForLink(path.Data);
    // An S3 or GCP link ends the loop. Later tasks are not tried, and only the failures gathered
    // so far are reported.
    if (provider == "S3" || provider == "GCP") {
      logger.Warnf("Downloading of artifacts via cli is not supported for %s as of now!",
                   provider == "S3" ? "AWS" : "GCP");
      return failed.empty() ? nullptr : TasksFailure(failed);
    }
    logger.Debugf("\nDownloading artefacts for task id: %s\n", task.ID);
    if (auto err = SyncContainer(ctx, path.Data, folder, model, number, task.ID, names)) {
      // One task's failure does not keep the later tasks' artifacts away;
      // the whole download still reports it at the end.
      logger.Errorf("error syncing artefacts of task %s error: %+v", task.ID, err);
      failed.push_back(task.ID);
      continue;
    }
    logger.Debugf("\nDownloading artefacts completed successfully for task id: %s\n", task.ID);
  }
  // Flattening runs once, after every task, and only when artifacts are merged and parent
  // directories are stripped. If it fails, that error is returned in place of any task failures.
  if (model.MergeArtifacts && model.StripParentDirectory) QVX_TRY(FlattenUploadArtefacts(folder, model));
  if (!failed.empty()) return TasksFailure(failed);
  return nullptr;
}

support::error ArtifactsManager::SyncContainer(const support::Context& ctx, const std::string& link,
                                               const std::string& folder, const models::ZentrailYamlConfig& model,
                                               int64_t number, const std::string& taskID, LocalNames& names) const {
  // staging starts as an ok empty text so that either branch can assign its Result to it.
  support::Result<std::string> staging = std::string();
  // The blobs the copy could not stage: named with the files not saved.
  std::vector<Unsaved> notStaged;
  // Only the blob client fills notStaged with blobs it could not write. With the copy tool, a
  // failed sync fails the whole task.
  if (global::AzureSDKEnabled.load()) {
    deps_.logger.Debugf("Downloading artefacts using azure-sdk");
    staging = StageWithBlobClient(ctx, link, taskID, notStaged);
  } else {
    staging = StageWithTool(ctx, link, taskID);
  }
  QVX_TRY(staging);
  // The blobs that were not staged go on to LayOut, so the final report lists them together with
  // the files that could not be placed.
  return LayOut(*staging, folder, model, number, taskID, names, std::move(notStaged));
}

support::Result<std::string> ArtifactsManager::StagingFolder(const std::string& taskID) const {
  QVX_TRY_ASSIGN(auto target, deps_.cfg.GetTargetDirectory());
  const fs::path tmp = support::Utf8Path(target) / global::WorkDirName / "artefacts" / "tmp";
  // ResolveInside keeps the task ID from leading out of tmp. An ID that resolves to tmp itself is
  // refused, so each task stages in a folder below tmp.
  QVX_TRY_ASSIGN(auto staging, fileutils::ResolveInside(tmp.string(), taskID));
  if (support::Utf8Path(staging) == tmp.lexically_normal())
    return support::Errorf("task ID %q names no folder", taskID);
  QVX_TRY(fileutils::CreateIfNotExists(staging, true));
  return staging;
}

support::Result<std::string> ArtifactsManager::StageWithTool(const support::Context& ctx, const std::string& link,
                                                             const std::string& taskID) const {
  QVX_TRY_ASSIGN(auto target, deps_.cfg.GetTargetDirectory());
  // The bundled tool is the default. A copy found on PATH replaces it only when its version query
  // succeeds with a non-empty answer.
  std::string tool = downloads::GetDependencyBinaryPath(ctx, deps_.runner, target, downloads::kAzCopyName);
  const std::string onPath = platform::FindExecutable(downloads::kAzCopyName);
  if (!onPath.empty()) {
    auto version = downloads::FetchCurrentVersion(ctx, deps_.runner, onPath);
    if (version.ok() && !version->empty()) {
      deps_.logger.Debugf("Path %s and version %s of custom AZcopy", onPath, *version);
      tool = onPath;
    }
  }
  QVX_TRY_ASSIGN(auto staging, StagingFolder(taskID));

  // An argument list, never a command line: nothing in the link can change
  // what runs.
  const auto start = Clock::now();
  const execute::RunResult run =
      deps_.runner.Run(ctx, {.command = execute::Program{.path = tool, .args = {"sync", "--recursive", link, staging}},
                             .capture = false,
                             .echoOut = deps_.console,
                             .echoErr = deps_.console});
  const support::error& err = run.error;
  // Both outcomes log the elapsed time, and only success hands back the staging folder.
  if (err) {
    deps_.logger.Errorf("Download failed in %s", Elapsed(start));
    return err;
  }
  deps_.logger.Infof("Download completed in %s", Elapsed(start));
  return staging;
}

support::Result<std::string> ArtifactsManager::StageWithBlobClient(const support::Context& ctx, const std::string& link,
                                                                   const std::string& taskID,
                                                                   std::vector<Unsaved>& notStaged) const {
  lumber::Logger& logger = deps_.logger;
  const auto start = Clock::now();
  // A link the blob scheme cannot parse fails before any staging folder is made.
  auto container = ContainerClient::FromLink(link, deps_.blobScheme);
  if (!container.ok()) {
    logger.Errorf("error occurred while parsing artefact SAS %v", container.err());
    return container.err();
  }
  QVX_TRY_ASSIGN(auto staging, StagingFolder(taskID));
  // The blobs are fetched with their own client that retries once, not with the service's retrying
  // client.
  const httpclient::Client client = deps_.clients.OneRetryClient(deps_.transferTimeout);
  BlobDownloadOptions options{.parallel = deps_.parallelBlobs, .block = deps_.blobBlock};
  // Only blobs under the task ID's prefix are fetched. Blobs that could not be saved come back as
  // a list rather than an error, so the task still goes on to LayOut.
  QVX_TRY_ASSIGN(notStaged, container->DownloadPrefix(ctx, client, taskID, staging, options, logger));
  logger.Debugf("Artefact download complete");
  logger.Infof("Download completed in %s", Elapsed(start));
  return staging;
}

support::error ArtifactsManager::LayOut(const std::string& staging, const std::string& folder,
                                        const models::ZentrailYamlConfig& model, int64_t number,
                                        const std::string& taskID, LocalNames& names,
                                        std::vector<Unsaved> notStaged) const {
  QVX_TRY_ASSIGN(auto files, StagedFiles(staging));
  const std::string n = std::to_string(number);
  std::vector<Unsaved> unsaved = std::move(notStaged);
  // total counts the blobs not staged plus each staged file that reaches a copy. Files skipped for
  // lacking a folder are not counted.
  size_t total = unsaved.size();
  for (const auto& rel : files) {
    std::string destinationRel;
    if (!model.MergeArtifacts) {
      // Below the first element, a folder named by the task's number.
      const size_t slash = rel.find('/');
      if (slash == std::string::npos) {
        deps_.logger.Debugf("skipping %s: a staged file needs a folder of its own in this layout",
                            support::EscapeControlCharacters(rel));
        continue;
      }
      // Only the part after the first element has the task ID replaced. For example, number 3 and
      // task T1 turn "logs/T1-run.txt" into "logs/3/3-run.txt".
      destinationRel = rel.substr(0, slash) + "/" + n + "/" + support::ReplaceAll(rel.substr(slash + 1), taskID, n);
    } else {
      // u is the path with every task ID replaced by the number. alt is u passed to WithSuffix
      // with the extension and the task ID. alt is used always when
      // TaskIdentifierInNonConflictingArtefacts is set, and otherwise only on a clash.
      const std::string u = support::ReplaceAll(rel, taskID, n);
      const std::string alt = WithSuffix(u, Extension(rel), taskID);
      destinationRel = u;
      if (model.TaskIdentifierInNonConflictingArtefacts) {
        destinationRel = alt;
      } else {
        // Tasks meet at one name: a later one takes its ID.
        auto plain = fileutils::NameFromService(u);
        auto at = plain.ok() ? fileutils::ResolveInside(folder, *plain) : plain;
        // A clash is a name already given in this download or a file already at its resolved path.
        // If u cannot be made a name or resolved, no clash is checked and u stays.
        if (at.ok() && (names.Given(*plain) || ExistsAt(*at))) destinationRel = alt;
      }
    }
    // The staged names are the service's (or its copy tool's) text. Copied
    // through a file of its own renamed into place, so a link planted at the
    // name is replaced rather than written through, under a name no other
    // file of the download has.
    const auto copy = [&]() -> support::error {
      QVX_TRY_ASSIGN(auto named, fileutils::NameFromService(destinationRel));
      QVX_TRY_ASSIGN(auto placed, names.Place(folder, named));
      QVX_TRY(fileutils::CreateIfNotExists(support::Utf8Path(placed.path).parent_path().string(), true));
      return CopyReplacing((support::Utf8Path(staging) / support::Utf8Path(rel)).string(), placed.path);
    };
    // The file is counted before the copy, so a failed copy is still part of total.
    ++total;
    // One file that cannot be placed keeps none of the others away.
    if (auto err = copy()) unsaved.push_back({support::EscapeControlCharacters(rel), err});
  }
  // An empty list means every staged file and blob was placed. Otherwise NotSaved gets the unsaved
  // list together with total.
  return unsaved.empty() ? nullptr : NotSaved(unsaved, total, deps_.logger);
}

}  // namespace quorvex::artifactsmanager
