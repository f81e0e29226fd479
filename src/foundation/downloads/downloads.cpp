/*
 * Fetches executables and archives through staged, digest-checked files, reads a program's version
 * from its output, and keeps the upload tool current. DownloadFile and downloadAzCopy both pass a
 * StageBeside spec to FetchVerified and sort its DownloadFailure kinds into coded errors; only a
 * verified staged file is committed under its final name. UpdateAzCopy compares the installed
 * tool's version and, on a mismatch or absence, calls downloadAzcopyWithFallback. That function
 * walks the primary, secondary and tertiary tables through downloadAzCopy, moving on only for
 * codes that IsFallbackCode accepts.
 */
#include "foundation/downloads/downloads.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "foundation/config/config.h"
#include "foundation/downloads/verified.h"
#include "foundation/execute/runner.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "foundation/downloads/dependency_path.h"
#include "platform/files.h"
#include "support/format.h"
#include "support/utf8_path.h"

namespace quorvex::downloads {
namespace fs = std::filesystem;

namespace {

// Wraps a failure to stage or commit an executable, and keeps the cause so it can be unwrapped.
errs::Err ExeDown(const support::error& cause) {
  return errs::New("ERR::EXE::DOWN", "Unable to download executor dependency " + cause.Error(), {}, cause);
}

errs::Err JarDown(const support::error& cause) {
  return errs::New("ERR::JAR::DOWN", "Unable to download jar dependency. " + cause.Error(), {}, cause);
}

// Each new level at most 0755 whatever the process umask allows.
support::error MakeFolders(const std::string& folder) {
  return platform::MakeFolders(folder);
}

// Per-attempt timeout of the retrying client that fetches the upload tool.
constexpr std::chrono::seconds kAzCopyTimeout{300};

// The codes after which downloadAzcopyWithFallback tries the next table; any other code is
// returned at once.
bool IsFallbackCode(const std::string& code) {
  return code == "ERR::HTTP::RESP" || code == "ERR::BIN::INV" || code == "ERR:HTTP:LINK";
}

}  // namespace

support::error DownloadFile(const support::Context& ctx, const httpclient::Client& client, std::string_view env,
                            const std::string& url, const std::string& destination, Payload payload) {
  // The payload changes only the wording of the transport and status errors below.
  const bool jars = payload == Payload::Jars;
  auto parsed = httpclient::ParseURL(url);
  // A URL that does not parse fails before any folder is made or any request is sent.
  if (!parsed.ok()) return JarDown(parsed.err());
  const std::string shown = httpclient::RedactURL(url);

  // The staging folder is the destination's parent, or . for a bare name, so the staged file and
  // its final name share one folder.
  if (auto err = MakeFolders(StagingFolderOf(destination))) return ExeDown(err);

  // FetchVerified writes to a hidden, name-prefixed file and requires status 200 and a matching
  // published digest before it sets mode 0755.
  auto staged = FetchVerified(StageBeside(ctx, client, url, destination, 0755));
  if (!staged.ok()) {
    // A failure that carries no DownloadFailure, or whose kind is Create, File or Digest, falls
    // through to ExeDown.
    const auto* failure = support::As<DownloadFailure>(staged.err());
    if (failure && failure->kind == FailureKind::Transport) {
      return errs::ErrHTTPHost(shown, shown, env, staged.err(),
                               {jars ? "Unable to download jar dependency" : "Unable to download dependency"});
    }
    if (failure && failure->kind == FailureKind::Status) {
      return errs::ErrHTTPResp(
          failure->status, {support::Sprintf("unable to download %s from URL: %s", jars ? "jars" : "files", shown)});
    }
    return ExeDown(staged.err());
  }
  // Only a verified file reaches `destination`; a failed commit is also reported as ExeDown.
  if (auto err = staged->Commit(destination)) return ExeDown(err);
  return nullptr;
}

support::Result<std::string> FetchCurrentVersion(const support::Context& ctx, execute::ProgramRunner& runner,
                                                 const std::string& path) {
  // No shell is involved: the path and --version go straight to the runner, bounded by `ctx` and
  // the probe limit.
  execute::RunResult run = runner.Run(ctx, {.command = execute::Program{.path = path, .args = {"--version"}},
                                            .timeLimit = execute::kVersionProbeLimit});
  if (run.error) return run.error;

  std::string_view out = run.out;
  // Output with no newline is treated as a single first line.
  std::string_view line = out.substr(0, out.find('\n'));
  // The last blank-separated word of the first line.
  size_t end = line.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
  size_t start = end;
  while (start > 0 && !std::isspace(static_cast<unsigned char>(line[start - 1]))) --start;
  // For example, a first line of azcopy version 10.14.1 followed by blanks is trimmed and yields
  // 10.14.1. Empty or all-blank output yields an empty string.
  return std::string(line.substr(start, end - start));
}

errs::Err downloadAzCopy(std::string_view table, const support::Context& ctx, const config::Config& cfg,
                         lumber::Logger& logger, const terminal::TerminalHelper& th,
                         const httpclient::ClientFactory& clients, execute::ProgramRunner& runner) {
  // Each table is looked up for the run's environment and platform; a missing entry is logged and
  // returned.
  if (!global::HasDownloadEnv(table, cfg.Env)) {
    logger.Errorf("%s", errs::ErrInvalidEnv.Error());
    return errs::ErrInvalidEnv;
  }
  auto link = global::DownloadLink(table, cfg.Env, global::PlatformKey());
  if (!link) {
    logger.Errorf("%s", errs::ErrUpdateLinkNotFound.Error());
    return errs::ErrUpdateLinkNotFound;
  }
  auto parsed = httpclient::ParseURL(*link);
  if (!parsed.ok()) return errs::ErrBinDown(parsed.err());

  // The staged copy is made beside the tool's final path, so the probe and the commit below work
  // in the same folder.
  const std::string toolPath = GetDependencyBinaryPath(ctx, runner, cfg, kAzCopyName);
  auto client = clients.RetriableClient(kAzCopyTimeout);
  logger.Debugf("Downloading dependency to upload files");
  auto staged = FetchVerified(StageBeside(ctx, client, *link, toolPath, 0755));
  if (!staged.ok()) {
    const auto* failure = support::As<DownloadFailure>(staged.err());
    // A failure without DownloadFailure detail is treated as a file write failure.
    FailureKind kind = failure ? failure->kind : FailureKind::File;
    switch (kind) {
      case FailureKind::Transport:
        return errs::ErrHTTPLink("AzcopyBinaryDownloadLink", cfg.Env, global::PlatformOSKey(), staged.err());
      case FailureKind::Status:
        return errs::ErrHTTPResp(
            failure->status,
            {support::Sprintf("Unable to find dependency executable from URL: %s !!", httpclient::RedactURL(*link))});
      case FailureKind::Digest: {
        // A copy that does not match its digest is as unusable as a broken one.
        errs::Err err = errs::ErrBinInvalid(staged.err());
        logger.ErrorPrettyf(err, "");
        return err;
      }
      case FailureKind::Create:
        return errs::ErrOsFileInfo(support::Errorf("unable to create dependency binary file: %v", staged.err()));
      case FailureKind::File: return errs::ErrOsWrite(staged.err());
    }
  }

  // Prove the new copy runs before it takes the old one's place.
  auto version = FetchCurrentVersion(ctx, runner, staged->path());
  // A copy that cannot report its version is treated like a digest mismatch, and the uncommitted
  // staged file is discarded.
  if (!version.ok()) {
    errs::Err err = errs::ErrBinInvalid(version.err());
    logger.ErrorPrettyf(err, "");
    return err;
  }
  // Only after the probe succeeds does the new copy take the tool path.
  if (auto err = staged->Commit(toolPath)) return errs::ErrOsWrite(err);
  logger.Infof("%s", th.Success("Dependency binary downloaded successfully"));
  // An Err with an empty Code tells downloadAzcopyWithFallback that this table succeeded.
  return errs::Err{};
}

support::error downloadAzcopyWithFallback(const support::Context& ctx, const config::Config& cfg,
                                          lumber::Logger& logger, const terminal::TerminalHelper& th,
                                          const httpclient::ClientFactory& clients, execute::ProgramRunner& runner) {
  errs::Err primary = downloadAzCopy(global::AzcopyBinaryDownloadLink, ctx, cfg, logger, th, clients, runner);
  if (primary.Code.empty()) {
    logger.Debugf("returning from fallback");
    return nullptr;
  }
  // A code outside the fallback set ends the search without trying the other tables.
  if (!IsFallbackCode(primary.Code)) return primary;

  logger.Debugf("falling back to secondary download link for  azcopy");
  errs::Err secondary = downloadAzCopy(global::AzcopySecondaryDownloadLink, ctx, cfg, logger, th, clients, runner);
  if (secondary.Code.empty()) return nullptr;
  if (!IsFallbackCode(secondary.Code)) return secondary;

  logger.Debugf("falling back to tertiary download link for azcopy");
  errs::Err tertiary = downloadAzCopy(global::AzcopyTertiaryDownloadLink, ctx, cfg, logger, th, clients, runner);
  if (tertiary.Code.empty()) return nullptr;
  // The tertiary table's error is returned as it is, whether or not its code is a fallback code.
  return tertiary;
}

support::error UpdateAzCopy(const support::Context& ctx, const config::Config& cfg, lumber::Logger& logger,
                            const terminal::TerminalHelper& th, const httpclient::ClientFactory& clients,
                            execute::ProgramRunner& runner) {
  const std::string toolPath = GetDependencyBinaryPath(ctx, runner, cfg, kAzCopyName);

  std::error_code ec;
  // Calling status with an error code tells a missing tool apart from a stat that failed.
  fs::file_status status = fs::status(support::Utf8Path(toolPath), ec);
  // A missing file falls through to the download; any other stat error ends the update.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    support::error err = support::Errorf("stat %s: %s", toolPath, ec.message());
    logger.Debugf("Unable to update dependency binary: %v", err);
    return err;
  }
  if (fs::exists(status)) {
    auto version = FetchCurrentVersion(ctx, runner, toolPath);
    // A matching version ends the update. A failed probe or a different version leads to a fresh
    // download over the old copy.
    if (version.ok() && *version == kAzCopyVersion) return nullptr;
    logger.Debugf("Updating dependency version...");
  }

  (void)MakeFolders(StagingFolderOf(toolPath));
  logger.Debugf("Downloading dependency binary ...................");
  support::error err = downloadAzcopyWithFallback(ctx, cfg, logger, th, clients, runner);
  // An interrupted download is no fault of the network: no advice about it.
  if (!err || ctx.Done()) return err;

  // The primary link is looked up again only so it can be named in the advice.
  if (!global::HasDownloadEnv(global::AzcopyBinaryDownloadLink, cfg.Env)) {
    logger.Errorf("%s", errs::ErrInvalidEnv.Error());
    return errs::ErrInvalidEnv;
  }
  auto primaryLink = global::DownloadLink(global::AzcopyBinaryDownloadLink, cfg.Env, global::PlatformKey());
  if (!primaryLink) {
    logger.Errorf("%s", errs::ErrUpdateLinkNotFound.Error());
    return errs::ErrUpdateLinkNotFound;
  }
  errs::Err advice = errs::New(
      "ERR::AZCOPY::DOWN",
      support::Sprintf("Unable to download azcopy. Please try downloading it from the link %s and place inside "
                       ".quorvex directory. Make sure to check any firewall, VPN settings which might block this url.",
                       httpclient::RedactURL(*primaryLink)));
  logger.ErrorPrettyf(advice, err.Error());
  // The advice is logged, but the caller receives the download's own error.
  return err;
}

}  // namespace quorvex::downloads
