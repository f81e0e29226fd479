#include "tunnel/fennickmanager/fennickmanager.h"

#include <filesystem>
#include <system_error>

#include "foundation/config/config.h"
#include "foundation/downloads/sha256.h"
#include "foundation/downloads/verified.h"
#include "foundation/execute/runner.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/format.h"
#include "support/json_codec.h"
#include "support/utf8_path.h"

namespace quorvex::fennickmanager {

namespace {

// The tables in the order they are tried.
constexpr std::string_view kTables[] = {global::FennickBinaryDownloadLink, global::FennickSecondaryDownloadLink,
                                        global::FennickTertiaryDownloadLink};

// The tag of a download's staged file, in the helper's folder.
constexpr std::string_view kStagingTag = ".new-";

// Failures after which the next table may serve a good copy.
bool NextTableMayHelp(const errs::Err& err) {
  return err.Code == "ERR:HTTP:LINK" || err.Code == "ERR::HTTP::NTFND" || err.Code == "ERR::BIN::INV";
}

}  // namespace

FennickManager::FennickManager(Deps deps)
    : deps_(std::move(deps)), targetDir_(deps_.cfg.GetTargetDirectory().value_or(std::string())) {}

// The helper always lives in the work folder, even where a copy on the
// search path is run instead (docker mode): that is the file this manager
// keeps current.
std::string FennickManager::getBinaryPath() const {
  return platform::ExecutableName(
      (support::Utf8Path(targetDir_) / support::Utf8Path(global::WorkDirName) / support::Utf8Path(kHelperName))
          .string());
}

support::Result<core::Version> FennickManager::FetchFennickLatestVersion(const support::Context& ctx) {
  const std::string& env = deps_.cfg.Env;
  auto base = global::Endpoint(global::SENTINEL_HOST, env);
  if (!base) return support::error(errs::ErrInvalidEnv);
  httpclient::Request req;
  req.url = *base + "/v1.0/fennick-version";
  req.basicAuth = httpclient::BasicAuth{deps_.cfg.User, deps_.cfg.Key};
  req.ctx = ctx;
  auto resp = deps_.clients.RetriableClient(deps_.callTimeout).Do(req);
  if (!resp.ok()) {
    return support::error(errs::ErrHTTPHost(global::SENTINEL_HOST, httpclient::RedactURL(*base), env, resp.err()));
  }
  // Only a 2xx answer is read as the version record.
  if (resp->status < 200 || resp->status > 299) return support::error(errs::ErrHTTPResp(resp->status));
  core::Version version;
  if (auto err = support::FromServiceJson(resp->body, version)) return support::error(errs::ErrJSONDecode(err));
  return version;
}

support::Result<std::string> FennickManager::fetchCurrentVersion(const support::Context& ctx,
                                                                 const std::string& path) const {
  // An argument list, no shell: the path may hold any character.
  execute::RunResult result = deps_.runner.Run(ctx, {.command = execute::Program{.path = path, .args = {"--version"}},
                                                     .dir = targetDir_,
                                                     .timeLimit = execute::kVersionProbeLimit});
  if (result.error) return result.error;
  std::string out = std::move(result.out);
  const size_t first = out.find_first_not_of("\r\n");
  if (first == std::string::npos) return std::string();
  out = out.substr(first, out.find_last_not_of("\r\n") - first + 1);
  return out;
}

errs::Err FennickManager::DownloadFennick(const DownloadTable& table, const support::Context& ctx) {
  lumber::Logger& logger = deps_.logger;
  const std::string& env = deps_.cfg.Env;
  binaryLink_ = table;
  auto forEnv = table.find(env);
  if (forEnv == table.end()) {
    logger.Errorf("%s", errs::ErrInvalidEnv.Error());
    return errs::ErrInvalidEnv;
  }
  auto link = forEnv->second.find(global::PlatformKey());
  if (link == forEnv->second.end()) {
    logger.Errorf("%s", errs::ErrInvalidEnv.Error());
    return errs::ErrUpdateLinkNotFound;
  }
  const std::string& url = link->second;
  if (auto parsed = httpclient::ParseURL(url); !parsed.ok()) return errs::ErrBinDown(parsed.err());
  logger.Debugf("Downloading test discovery dependency binary ...................");
  logger.Debugf("Download url: %s", httpclient::RedactURL(url));

  const std::string path = getBinaryPath();
  auto client = deps_.clients.RetriableClient(deps_.callTimeout);
  const downloads::FetchSpec spec = downloads::StageBeside(ctx, client, url, path, 0755, kStagingTag);
  // The download is staged beside the helper and moves over it only once it
  // is whole, matches its digest and runs, so a failure leaves the installed
  // helper as it was.
  auto staged = downloads::FetchVerified(spec);
  if (!staged.ok()) {
    const auto* failure = staged.err().As<downloads::DownloadFailure>();
    switch (failure ? failure->kind : downloads::FailureKind::File) {
      case downloads::FailureKind::Transport:
        return errs::ErrHTTPLink(global::FennickBinaryDownloadLink, env, platform::OSName(), staged.err());
      case downloads::FailureKind::Status:
        if (failure->status >= 400 && failure->status < 500) {
          return errs::ErrHTTPNotFound(support::Sprintf(
              "Unable to find test discovery dependency executable from URL: %s !!", httpclient::RedactURL(url)));
        }
        // Only 200 is a download; any other answer is no usable helper.
        return errs::ErrBinInvalid(staged.err());
      case downloads::FailureKind::Digest: return errs::ErrBinInvalid(staged.err());
      case downloads::FailureKind::Create:
        return errs::ErrOsFileInfo(support::Errorf("unable to create dependency binary file: %v", staged.err()));
      case downloads::FailureKind::File: return errs::ErrOsWrite(staged.err());
    }
  }
  logger.Debugf("Downloading test discovery dependency binary");
  if (auto version = fetchCurrentVersion(ctx, staged->path()); !version.ok()) {
    errs::Err err = errs::ErrBinInvalid(version.err());
    logger.ErrorPrettyf(err, "");
    return err;
  }
  if (auto err = staged->Commit(path)) return errs::ErrOsWrite(err);
  logger.Infof("%s", deps_.th.Success("Test discovery dependency binary binary downloaded successfully\n"));
  return {};
}

support::error FennickManager::updateFennickWithFallback(const support::Context& ctx) {
  errs::Err result;
  for (const auto table : kTables) {
    result = DownloadFennick(global::DownloadTable(table), ctx);
    if (result.Code.empty()) return nullptr;
    if (!NextTableMayHelp(result) || ctx.Done()) break;
  }
  return result;
}

void FennickManager::printHelpFennickDownload() {
  const auto link = global::DownloadLink(global::FennickBinaryDownloadLink, deps_.cfg.Env, global::PlatformKey());
  if (!link) {
    deps_.logger.Errorf("%s", errs::ErrInvalidEnv.Error());
    return;
  }
  deps_.logger.ErrorPrettyf(errs::ErrFennickDown(httpclient::RedactURL(*link)), "");
}

// Named after the folder's real path: every process that updates the helper
// there, by whatever path it names the folder, takes the same lock.
std::string FennickManager::updateLockPath(const std::string& folder) const {
  std::string locks = deps_.lockFolder;
  if (locks.empty()) {
    const std::string cache = platform::UserCacheDir();
    if (cache.empty()) return "";
    locks = (support::Utf8Path(cache) / support::Utf8Path(global::ProductWord) / "locks").string();
  }
  if (platform::MakeFolders(locks)) return "";
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::weakly_canonical(support::Utf8Path(folder), ec);
  downloads::Sha256 digest;
  digest.Update(ec ? folder : real.string());
  return (support::Utf8Path(locks) /
          support::Utf8Path(std::string(kHelperName) + "-" + digest.HexDigest().substr(0, 32) + ".lock"))
      .string();
}

support::Result<std::optional<platform::FileLock>> FennickManager::lockUpdates(const support::Context& ctx) {
  const std::string path = getBinaryPath();
  const std::string folder = downloads::StagingFolderOf(path);
  (void)platform::MakeFolders(folder);
  const std::string lockPath = updateLockPath(folder);
  auto lock = lockPath.empty() ? support::Result<platform::FileLock>(support::New("no folder for the update lock"))
                               : platform::FileLock::Acquire(lockPath, ctx);
  if (!lock.ok()) {
    if (ctx.Done()) return lock.err();
    // A folder where no lock can be made is no folder to download into
    // either; whether the helper there is current is still worth asking.
    deps_.logger.Debugf("Updating the test discovery dependency binary without its lock: %v", lock.err());
    return std::optional<platform::FileLock>();
  }
  // Every update stages its download while it holds the lock, so a staged
  // file found now is what a killed update left behind.
  const std::string prefix = "." + support::Utf8Path(path).filename().string() + std::string(kStagingTag);
  for (const auto& left : downloads::RemoveStagedFiles(folder, prefix)) {
    deps_.logger.Debugf("Removed the staged file of an unfinished download: %s", left);
  }
  return std::optional<platform::FileLock>(std::move(*lock));
}

support::error FennickManager::UpdateFennick(const support::Context& ctx) {
  lumber::Logger& logger = deps_.logger;
  // Held to the end: one update of the helper at a time, in any process.
  QVX_TRY_ASSIGN(const auto lock, lockUpdates(ctx));
  const std::string path = getBinaryPath();
  std::error_code ec;
  const bool exists = std::filesystem::exists(std::filesystem::symlink_status(support::Utf8Path(path), ec));
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return errs::ErrOsFileInfo(support::New(ec.message()));
  }
  const auto downloadOrAdvise = [&]() -> support::error {
    if (auto err = updateFennickWithFallback(ctx)) {
      // An interrupted download is no fault of the network.
      if (!ctx.Done()) printHelpFennickDownload();
      return err;
    }
    return nullptr;
  };
  if (!exists) return downloadOrAdvise();
  QVX_TRY_ASSIGN(auto latest, FetchFennickLatestVersion(ctx));
  logger.Debugf("upstream version: %+v ", latest.Max);
  const std::string installed = fetchCurrentVersion(ctx, path).value_or(std::string());
  if (installed.empty()) {
    // The replacement is renamed over it once it is whole and runs: until
    // then the installed helper stays, so a failed download loses nothing.
    logger.Debugf("Found corrupted test discovery dependency binary, replacing it...");
    return downloadOrAdvise();
  }
  if (installed != latest.Max) return downloadOrAdvise();
  return nullptr;
}

}  // namespace quorvex::fennickmanager
