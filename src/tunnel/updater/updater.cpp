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

namespace quorvex::updater {
namespace fs = std::filesystem;

const support::error ErrUpdateInterrupted = support::New("the update was interrupted");

bool RefusedForItsSize(const support::error& err) {
  const auto* failure = support::As<downloads::DownloadFailure>(err);
  return failure && failure->tooLarge;
}

support::error Updater::UpdateApplication(const support::Context& ctx, const std::string& version) {
  const config::Config& cfg = deps_.cfg;
  lumber::Logger& logger = deps_.logger;
  binaryLink_ = std::string(global::BinaryDownloadLink);
  if (!global::HasDownloadEnv(binaryLink_, cfg.Env)) {
    logger.Errorf("%s", errs::ErrInvalidEnv.Error());
    return errs::ErrInvalidEnv;
  }
  const std::string osKey = global::PlatformOSKey();
  auto tmpl = global::DownloadLink(binaryLink_, cfg.Env, osKey);
  if (!tmpl) {
    logger.Errorf("%s", errs::ErrInvalidEnv.Error());
    return errs::ErrUpdateLinkNotFound;
  }
  // The service named the version: only a version goes into the URL, and
  // only as one path segment.
  if (!support::ParseSemver(version).ok()) {
    return errs::ErrBinUpd(support::New("the release to install is named by no version"));
  }
  const std::string url = support::Sprintf(*tmpl, httpclient::PathSegment(version));
  auto parsed = httpclient::ParseURL(url);
  if (!parsed.ok()) return errs::ErrBinUpd(parsed.err());

  logger.Infof("Auto updating binary ...................");
  logger.Debugf("Download url: %s", httpclient::RedactURL(url));

  std::string exe = deps_.executablePath;
  if (exe.empty()) {
    auto running = platform::ExecutablePath();
    if (!running.ok()) return errs::ErrBinUpd(running.err());
    exe = *running;
  }
  fs::path exePath(exe);

  auto client = deps_.clients.OneRetryClient(deps_.timeout);
  downloads::FetchSpec spec = downloads::StageBeside(ctx, client, url, exePath.string(), 0755, ".new-");
  // Sent to the table's download host only; the client never carries it to
  // another host that a redirect names.
  spec.auth = httpclient::BasicAuth{cfg.User, cfg.Key};
  spec.maxBytes = deps_.maxReleaseBytes;
  // Younger staged files may belong to an update that is still running.
  for (const auto& path : downloads::RemoveStagedFiles(spec.folder, spec.namePrefix, deps_.staleAfter)) {
    logger.Debugf("Removed the staged file of an earlier update: %s", path);
  }
  auto staged = downloads::FetchVerified(spec);
  // Whatever the interrupt made the download fail with, it is the
  // interrupt that stopped it: nothing was wrong with the network.
  if (!staged.ok() && ctx.Done()) {
    logger.Debugf("The download of the release was stopped: %v", staged.err());
    return ErrUpdateInterrupted;
  }
  if (!staged.ok()) {
    const auto* failure = support::As<downloads::DownloadFailure>(staged.err());
    if (failure && failure->kind == downloads::FailureKind::Transport) {
      return errs::ErrHTTPLink(binaryLink_, cfg.Env, osKey, staged.err());
    }
    return errs::ErrBinUpd(staged.err());
  }
  if (auto err = staged->Commit(exe)) return errs::ErrBinUpd(err);
  logger.Debugf("New binary downloaded successfully ");

  const fs::path marker = (deps_.markerFolder.empty() ? fs::path(".") : fs::path(deps_.markerFolder)) /
                          std::string(global::UpdateMarkerFile);
  // The working folder is the user's: a link planted at the marker's name
  // must not make the update empty or re-mode the file it points to.
  auto out = platform::OutputFile::Create(marker.string(), 0644);
  if (!out.ok()) {
    // The new executable is already in place; the run ends here, as after a
    // fatal line.
    lumber::PrintLog(out.err().Error());
    return support::ExitError{1, true};
  }
  if (auto err = out->Close()) {
    lumber::PrintLog(err.Error());
    return support::ExitError{1, true};
  }
  return nullptr;
}

}  // namespace quorvex::updater
