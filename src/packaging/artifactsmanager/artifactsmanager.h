// The artifact download of a finished job: the per-task link lists, the copy
// of each task's storage container (with the upload tool or the blob client)
// and its real-device form, the artifacts zip, and the flattening of
// upload-artefact folders. Stateless between calls: every call reads the
// settings afresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/httpclient/client.h"
#include "pipeline/core/artifacts_manager.h"
#include "support/result.h"
#include "foundation/execute/fwd.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::artifactsmanager {

struct Service;
struct Unsaved;
class LocalNames;

class ArtifactsManager final : public core::ArtifactsManager {
 public:
  // What the manager borrows (each must outlive it) and its pace; the
  // defaults are the product's, tests shorten them.
  struct Deps {
    const config::Config& cfg;  // Env, User, Key, DownloadArtifactsPath, Verbose, the target directory
    lumber::Logger& logger;
    const terminal::TerminalHelper& th;  // CI mode: how often progress lines come
    const httpclient::ClientFactory& clients;
    execute::ProgramRunner& runner;      // the upload tool that copies artifacts of the static version
    std::FILE* console = stdout;         // progress lines, the tests URL, the upload tool's output
    int parallelLinks = 8;               // link and zip downloads at once
    int parallelBlobs = 30;              // blob downloads at once while a container is copied
    uint64_t blobBlock = 1 << 20;        // bytes per ranged blob read
    uint64_t progressFrom = 10'000'000;  // larger downloads show progress
    std::chrono::milliseconds transferTimeout{std::chrono::seconds(300)};  // per attempt
    std::chrono::milliseconds zipRetryWait{std::chrono::seconds(120)};     // between two zip-link asks
    int zipRetries = 10;                                                   // zip-link asks after the first
    std::string blobScheme = "https";  // of the blob service reached through a container link
  };
  explicit ArtifactsManager(Deps deps) : deps_(deps) {}

  support::error DownloadArtifacts(const support::Context& ctx, jobmanager::Job job,
                                   const models::ZentrailYamlConfig& model) override;
  support::error DownloadArtifactsStaticVersion(const support::Context& ctx, jobmanager::Job& job,
                                                const models::ZentrailYamlConfig& model) override;
  support::error DownloadArtifactsZip(const support::Context& ctx, const std::string& jobID) override;

  // The artifacts folder: the DownloadArtifactsPath setting, else "artifacts"
  // in the target directory; made (0755) when missing.
  support::Result<std::string> ArtifactsFolder() const;

  // Flattens each upload-artefact folder of the job file found in the
  // artifacts folder: files below its subfolders move up into it, renamed
  // "<base>_<k><ext>" where the name is taken, and emptied subfolders go.
  support::error FlattenUploadArtefacts(const std::string& folder, const models::ZentrailYamlConfig& model) const;

 private:
  struct PlannedLink {
    std::string link;
    std::string destination;
    std::string name;  // the destination relative to the artifacts folder
  };

  support::Result<int64_t> TaskNumber(const Service& service, const std::string& taskID) const;
  struct LinkPlan;
  // Plans the links of one task into `plan`; an error ends the planning
  // (the links planned before it are still fetched).
  support::error PlanTask(const Service& service, const std::string& taskID, const std::string& folder,
                          const models::ZentrailYamlConfig& model, LinkPlan& plan) const;
  // Where a task's link is saved in `folder`, by the job file's layout and
  // the names the download has given before it (the name is then given), or
  // why it has no place there.
  support::Result<PlannedLink> PlanTaskLink(const std::string& link, const std::string& folder,
                                            const std::string& taskID, const std::string& number,
                                            const models::ZentrailYamlConfig& model, LocalNames& names) const;
  // The links on a pool of parallelLinks workers, every one of them tried
  // (only the end of `ctx` stops the rest); returns the files not saved, in
  // the plan's order. Per-task links carry the account's credentials to the
  // service's hosts; zip links carry none and must read as zips.
  enum class LinkKind { TaskLink, Zip };
  std::vector<Unsaved> DownloadPlanned(const support::Context& ctx, const std::vector<PlannedLink>& plan,
                                       LinkKind kind) const;
  support::Result<int> DownloadZipLinks(const support::Context& ctx, const std::vector<std::string>& links,
                                        const std::string& folder) const;

  // The container copy of one task: staged, then laid out in the folder
  // under names no other file of the download has.
  support::error SyncContainer(const support::Context& ctx, const std::string& link, const std::string& folder,
                               const models::ZentrailYamlConfig& model, int64_t number, const std::string& taskID,
                               LocalNames& names) const;
  support::Result<std::string> StagingFolder(const std::string& taskID) const;
  support::Result<std::string> StageWithTool(const support::Context& ctx, const std::string& link,
                                             const std::string& taskID) const;
  // The blobs it could not stage go into `notStaged`.
  support::Result<std::string> StageWithBlobClient(const support::Context& ctx, const std::string& link,
                                                   const std::string& taskID, std::vector<Unsaved>& notStaged) const;
  // Lays the staged files out in the folder; the files not saved are named
  // together with `notStaged`, those the copy could not stage.
  support::error LayOut(const std::string& staging, const std::string& folder, const models::ZentrailYamlConfig& model,
                        int64_t number, const std::string& taskID, LocalNames& names,
                        std::vector<Unsaved> notStaged) const;

  support::error DownloadRealDevice(const support::Context& ctx, const jobmanager::Job& job,
                                    const models::ZentrailYamlConfig& model, const std::string& folder) const;
  // One of the session logs of a real-device test.
  struct SessionLog {
    const char* what;    // as the log lines name it
    const char* suffix;  // of the test's log address
    const char* file;    // in the test's folder
    bool wanted;
  };
  // The files of a download and those of them not saved.
  struct Tally {
    std::vector<Unsaved> unsaved;
    size_t total = 0;
  };
  // Plans the wanted session logs of one test into a folder of its own
  // below `folder`, named apart from the other tests' folders by `names`; a
  // test with no place there has its logs counted in `tally` as not saved,
  // and the other tests' logs still come. An error is a folder that cannot
  // be made.
  support::error PlanTestLogs(const std::string& testID, const std::string& folder, const std::string& logTemplate,
                              const std::vector<SessionLog>& logs, LocalNames& names, Tally& tally,
                              std::vector<PlannedLink>& plan) const;

  std::chrono::milliseconds ProgressInterval() const;

  Deps deps_;
};

}  // namespace quorvex::artifactsmanager
