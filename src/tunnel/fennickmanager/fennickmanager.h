// The discovery helper `fennick`: kept in the target directory's work folder
// at the version the service names, downloaded from three download tables in
// turn, and given its command line for automatic test discovery.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "foundation/httpclient/client.h"
#include "pipeline/core/fennick_manager.h"
#include "platform/file_lock.h"
#include "foundation/config/fwd.h"
#include "foundation/execute/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::fennickmanager {

// The helper's name, and the first word of the discovery command built for it.
inline constexpr std::string_view kHelperName = "fennick";

// Environment -> platform key -> link.
using DownloadTable = std::map<std::string, std::map<std::string, std::string>>;

class FennickManager final : public core::FennickManager {
 public:
  // What it borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;
    lumber::Logger& logger;
    const terminal::TerminalHelper& th;
    const httpclient::ClientFactory& clients;
    // Runs the helper's "--version".
    execute::ProgramRunner& runner;
    // One attempt of the version call and of a download.
    std::chrono::milliseconds callTimeout{std::chrono::seconds(60)};
    // Where the update lock lives, so that the project keeps no file of it:
    // empty for the product's folder in the user's cache folder.
    std::string lockFolder = {};
  };
  explicit FennickManager(Deps deps);

  // Downloads the helper from `table` as a verified file (200 only, the
  // digest published beside it, a helper that answers "--version") and puts
  // it in place; an empty code means success. On failure the helper already
  // installed stays as it was.
  errs::Err DownloadFennick(const DownloadTable& table, const support::Context& ctx) override;
  support::Result<core::Version> FetchFennickLatestVersion(const support::Context& ctx) override;
  // "fennick", an option per entry of testDiscovery.args, and the last
  // matrix.os entry as the target system.
  support::Result<std::string> FennickCommandBuilder(const support::Context& ctx,
                                                     const models::ZentrailYamlConfig& jobModel) override;
  // Makes sure the helper is installed at the service's newest version. A
  // new helper is staged beside the installed one and renamed over it only
  // once it is verified and answers "--version": a failed update leaves the
  // installed helper as it was. One update of a helper runs at a time (a
  // lock file outside the project, named after the helper's folder), and
  // removes the staged files that killed updates left. An interrupted update
  // says so, with no advice about the network.
  support::error UpdateFennick(const support::Context& ctx) override;

  // The table of the last download attempt.
  const DownloadTable& BinaryLink() const { return binaryLink_; }

 private:
  std::string getBinaryPath() const;
  // The update lock of the helper in `folder`; empty when there is no
  // folder for it.
  std::string updateLockPath(const std::string& folder) const;
  // Takes the update lock, waiting while another process holds it, and then
  // removes the staged files of unfinished downloads. None when no lock can
  // be made there (a read-only folder): then nothing is removed.
  support::Result<std::optional<platform::FileLock>> lockUpdates(const support::Context& ctx);
  support::Result<std::string> fetchCurrentVersion(const support::Context& ctx, const std::string& path) const;
  support::error updateFennickWithFallback(const support::Context& ctx);
  void printHelpFennickDownload();

  Deps deps_;
  DownloadTable binaryLink_;
  std::string targetDir_;
};

}  // namespace quorvex::fennickmanager
