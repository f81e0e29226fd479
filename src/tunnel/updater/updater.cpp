#include "tunnel/updater/updater.h"

#include <filesystem>

#include "foundation/config/config.h"
#include "foundation/downloads/verified.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "foundation/lumber/process_log.h"
#include "platform/file_io.h"
#include "platform/system.h"
#include "support/exit_error.h"
#include "support/format.h"
#include "support/semver.h"
#include "support/utf8_path.h"

namespace quorvex::updater {
namespace fs = std::filesystem;

const support::error ErrUpdateInterrupted = support::New("the update was interrupted");

bool RefusedForItsSize(const support::error& err) {
  const auto* failure = support::As<downloads::DownloadFailure>(err);
  return failure && failure->tooLarge;
}

namespace {

// The empty marker file that tells the next run it was updated. The working
// folder is the user's: a link planted at the marker's name must not make
// the update empty or re-mode the file it points to.
support::error WriteUpdateMarker(const std::string& folder) {
  const fs::path marker =
      (folder.empty() ? fs::path(".") : support::Utf8Path(folder)) / support::Utf8Path(global::UpdateMarkerFile);
  auto out = platform::OutputFile::Create(marker.string(), 0644);
  if (!out.ok()) return out.err();
  return out->Close();
}

}  // namespace

support::error Updater::UpdateApplication(const support::Context& ctx, const std::string& version) {
  QVX_TRY_ASSIGN(const std::string url, releaseURL(version));
  deps_.logger.Infof("Auto updating binary ...................");
  deps_.logger.Debugf("Download url: %s", httpclient::RedactURL(url));
  QVX_TRY_ASSIGN(const std::string exe, executableToReplace());
  QVX_TRY(installRelease(ctx, url, exe));
  deps_.logger.Debugf("New binary downloaded successfully ");
  if (auto err = WriteUpdateMarker(deps_.markerFolder)) {
    // The new executable is already in place; the run ends here, as after a
    // fatal line.
    lumber::PrintLog(err.Error());
    return support::ExitError{1, true};
  }
  return nullptr;
}

support::Result<std::string> Updater::releaseURL(const std::string& version) {
  const config::Config& cfg = deps_.cfg;
  binaryLink_ = std::string(global::BinaryDownloadLink);
  if (!global::HasDownloadEnv(binaryLink_, cfg.Env)) {
    deps_.logger.Errorf("%s", errs::ErrInvalidEnv.Error());
    return errs::ErrInvalidEnv;
  }
  auto tmpl = global::DownloadLink(binaryLink_, cfg.Env, global::PlatformOSKey());
  if (!tmpl) {
    deps_.logger.Errorf("%s", errs::ErrInvalidEnv.Error());
    return errs::ErrUpdateLinkNotFound;
  }
  // The service named the version: only a version goes into the URL, and
  // only as one path segment.
  if (!support::ParseSemver(version).ok()) {
    return errs::ErrBinUpd(support::New("the release to install is named by no version"));
  }
  std::string url = support::Sprintf(*tmpl, httpclient::PathSegment(version));
  auto parsed = httpclient::ParseURL(url);
  if (!parsed.ok()) return errs::ErrBinUpd(parsed.err());
  return url;
}

support::Result<std::string> Updater::executableToReplace() const {
  if (!deps_.executablePath.empty()) return deps_.executablePath;
  auto running = platform::ExecutablePath();
  if (!running.ok()) return errs::ErrBinUpd(running.err());
  return *running;
}

support::error Updater::installRelease(const support::Context& ctx, const std::string& url, const std::string& exe) {
  auto client = deps_.clients.OneRetryClient(deps_.timeout);
  downloads::FetchSpec spec = downloads::StageBeside(ctx, client, url, exe, 0755, ".new-");
  // Sent to the table's download host only; the client never carries it to
  // another host that a redirect names.
  spec.auth = httpclient::BasicAuth{deps_.cfg.User, deps_.cfg.Key};
  spec.maxBytes = deps_.maxReleaseBytes;
  // Younger staged files may belong to an update that is still running.
  for (const auto& path : downloads::RemoveStagedFiles(spec.folder, spec.namePrefix, deps_.staleAfter)) {
    deps_.logger.Debugf("Removed the staged file of an earlier update: %s", path);
  }
  auto staged = downloads::FetchVerified(spec);
  // Whatever the interrupt made the download fail with, it is the
  // interrupt that stopped it: nothing was wrong with the network.
  if (!staged.ok() && ctx.Done()) {
    deps_.logger.Debugf("The download of the release was stopped: %v", staged.err());
    return ErrUpdateInterrupted;
  }
  if (!staged.ok()) {
    const auto* failure = support::As<downloads::DownloadFailure>(staged.err());
    if (failure && failure->kind == downloads::FailureKind::Transport) {
      return errs::ErrHTTPLink(binaryLink_, deps_.cfg.Env, global::PlatformOSKey(), staged.err());
    }
    return errs::ErrBinUpd(staged.err());
  }
  if (auto err = staged->Commit(exe)) return errs::ErrBinUpd(err);
  return nullptr;
}

}  // namespace quorvex::updater
