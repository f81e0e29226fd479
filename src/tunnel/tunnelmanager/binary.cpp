// The tunnel binary: its download as a verified file, the update check
// against the version that the tunnel server names, and the download URL.
#include <filesystem>

#include "foundation/config/config.h"
#include "foundation/downloads/verified.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "foundation/fileutils/fileutils.h"
#include "platform/system.h"
#include "support/format.h"
#include "support/json_codec.h"
#include "tunnel/tunnelmanager/tunnelmanager.h"

namespace quorvex::tunnelmanager {
namespace {

// The answer of "/v1.0/tunnel/config".
struct TunnelConfig {
  std::string Version;  // "client_version": the binary version clients should run
};
struct TunnelConfigResponse {
  TunnelConfig Config;
};

}  // namespace
}  // namespace quorvex::tunnelmanager

namespace quorvex::support::schema {

template <>
struct RecordSchema<tunnelmanager::TunnelConfig> {
  static std::string_view Name() { return "TunnelConfig"; }
  static std::span<const FieldDesc> Fields() {
    static constexpr FieldDesc kFields[] = {JsonField<&tunnelmanager::TunnelConfig::Version>("client_version")};
    return kFields;
  }
};

template <>
struct RecordSchema<tunnelmanager::TunnelConfigResponse> {
  static std::string_view Name() { return "TunnelConfigResponse"; }
  static std::span<const FieldDesc> Fields() {
    static constexpr FieldDesc kFields[] = {JsonField<&tunnelmanager::TunnelConfigResponse::Config>("config")};
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::tunnelmanager {
namespace {

// A binary that does not match its published digest.
errs::Err ErrTunVrf(const support::error& cause) {
  return errs::New("ERR::TUN::VRF", "Unable to verify the tunnel binary. " + cause.Error(), {}, cause);
}

}  // namespace

std::string TunnelManager::GetDownloadLink() const {
  const std::string& env = deps_.cfg.Env;
  if (!global::HasDownloadEnv(global::TunnelDownloadLink, env)) {
    deps_.logger.Errorf("%s", errs::ErrInvalidEnv.Error());
    return "";
  }
  auto link = global::DownloadLink(global::TunnelDownloadLink, env, global::PlatformKey());
  if (!link) {
    deps_.logger.Errorf("%v",
                        support::error(errs::ErrInvArch(support::Sprintf("Invalid runtime and architecture - %s - %s",
                                                                         platform::OSName(), platform::ArchName()))));
    return "";
  }
  return *link;
}

bool TunnelManager::isUpdateRequired(const std::string& binaryPath) {
  // Without the lock the binary could change under a concurrent check, so
  // only a fresh download is trusted.
  if (!global::FileLockEnabled) return true;
  lumber::Logger& logger = deps_.logger;
  const std::string& env = deps_.cfg.Env;
  const std::string url = global::Endpoint(global::TUNNEL_HOST, env).value_or("") + "/v1.0/tunnel/config";
  if (auto parsed = httpclient::ParseURL(url); !parsed.ok()) {
    logger.Errorf("%v", support::error(errs::ErrHTTPReq(parsed.err().Error())));
    return true;
  }
  httpclient::Request req;
  req.url = url;
  req.ctx = ctx_;
  auto resp = deps_.clients.RetriableClient(deps_.transferTimeout).Do(req);
  if (!resp.ok()) {
    logger.Errorf("%v", support::error(errs::ErrHTTPHost("TUNNEL_HOST", httpclient::RedactURL(url), env, resp.err())));
    return true;
  }
  // Only a 2xx answer names the current version: any other leaves the binary
  // to be fetched afresh, whatever its body holds.
  if (resp->status < 200 || resp->status > 299) {
    logger.Errorf("%v", support::error(errs::ErrHTTPResp(resp->status, {"the tunnel configuration"})));
    return true;
  }
  TunnelConfigResponse answer;
  if (auto err = support::FromServiceJson(resp->body, answer)) {
    logger.Errorf("%v", support::error(errs::ErrJSONDecode(err)));
    return true;
  }

  const execute::RunResult probe =
      deps_.runner.Run(ctx_, {.command = execute::Program{.path = binaryPath, .args = {"--version"}},
                              .timeLimit = execute::kVersionProbeLimit,
                              .killGrace = deps_.killGrace});
  if (probe.error) {
    logger.Errorf("%v",
                  support::error(errs::ErrTnlInt(support::Errorf("Tunnel version check failed: %v", probe.error))));
    return true;
  }
  return probe.out.find(answer.Config.Version) == std::string::npos;
}

support::error TunnelManager::DownloadBinary(const support::Context& ctx) {
  lumber::Logger& logger = deps_.logger;
  const std::string& env = deps_.cfg.Env;
  // Held to the end of the download.
  QVX_TRY_ASSIGN(const auto lock, AcquireFileLock(LockPath(kDownloadLockName), deps_.downloadLockTimeout));

  const std::string path = BinaryPath();
  if (fileutils::FileExists(path) && !isUpdateRequired(path)) {
    logger.Debugf("Tunnel binary already exists at %s. Skipping download", path);
    return nullptr;
  }
  const std::string url = GetDownloadLink();
  logger.Debugf("Download tunnel binary from %s", httpclient::RedactURL(url));
  logger.Debugf("Tunnel binary download path %s", path);

  if (url.empty()) return errs::ErrHTTPLink("TunnelDownloadLink", env, global::PlatformKey());
  auto client = deps_.clients.RetriableClient(deps_.transferTimeout);
  const downloads::FetchSpec spec = downloads::StageBeside(ctx, client, url, path, 0755, ".new-");
  // The file is written beside the binary and moved over it only once it is
  // whole and verified, so a failure leaves the old binary as it was.
  auto staged = downloads::FetchVerified(spec);
  if (!staged.ok()) {
    const auto* failure = support::As<downloads::DownloadFailure>(staged.err());
    switch (failure ? failure->kind : downloads::FailureKind::File) {
      case downloads::FailureKind::Transport:
        return errs::ErrHTTPLink("TunnelDownloadLink", env, global::PlatformKey(), staged.err());
      case downloads::FailureKind::Status:
        return errs::ErrHTTPResp(failure->status, {support::Sprintf("unable to download the tunnel binary from %s",
                                                                    httpclient::RedactURL(url))});
      case downloads::FailureKind::Digest: return ErrTunVrf(staged.err());
      case downloads::FailureKind::Create: return errs::ErrOsCreateFile(staged.err());
      case downloads::FailureKind::File: return errs::ErrIoCopy(staged.err());
    }
  }
  if (auto err = staged->Commit(path)) return errs::ErrOsCreateFile(err);
  return nullptr;
}

}  // namespace quorvex::tunnelmanager
