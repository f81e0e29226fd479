// The pre-run step: settings and logger, the system proxy, the credential and
// flag checks, the insecure switch, the on-premises and dev rewrites, the
// feature flags, the version range of the client and, when it calls for it,
// the update and the restart of the new executable.
#include "cmd/run_update_binary.h"

#include "cmd/steps.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/featureflags/featureflags.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/client.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "foundation/requests/requests.h"
#include "packaging/assetmanager/assetmanager.h"
#include "platform/network.h"
#include "platform/restart.h"
#include "platform/system.h"
#include "support/exit_error.h"
#include "support/format.h"
#include "support/semver.h"
#include "support/strings.h"
#include "tunnel/updater/updater.h"

namespace quorvex::cmd {
namespace {

std::string WithScheme(const std::string& url) {
  return url.find("://") == std::string::npos ? "http://" + url : url;
}

void SetAll(std::initializer_list<std::string_view> names, const std::string& value) {
  for (auto name : names) platform::SetEnv(name, value);
}

}  // namespace

void setProxies(const proxyRes& http, const proxyRes& https, const proxyRes& socks) {
  if (!http.Proxies.empty()) {
    SetAll({"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}, WithScheme(http.Proxies.front().url));
  }
  if (!https.Proxies.empty()) {
    SetAll({"HTTPS_PROXY", "https_proxy"}, WithScheme(https.Proxies.front().url));
  }
  if (!socks.Proxies.empty()) {
    const std::string url = WithScheme(socks.Proxies.front().url);
    if (http.Proxies.empty() && https.Proxies.empty()) {
      SetAll({"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}, url);
    } else if (http.Proxies.empty()) {
      SetAll({"HTTP_PROXY", "http_proxy"}, url);
    }
  }
  // The programs started from now on get these proxies: their calls to the
  // client's own loopback servers (the run-time API) stay off them.
  if (!http.Proxies.empty() || !https.Proxies.empty() || !socks.Proxies.empty()) platform::KeepLoopbackOffProxies();
}

void checkAndSetProxy(const config::Config& cfg, lumber::Logger& logger, platform::SystemProxyProvider& provider) {
  const std::string target = global::Endpoint(global::RECEPTION_HOST, cfg.Env).value_or("");
  std::vector<proxyRes> found;
  for (const char* protocol : {"http", "https", "ftp", "socks"}) {
    found.push_back(proxyRes{protocol, provider.ProxiesFor(protocol, target)});
  }
  for (const auto& res : found) {
    if (res.Proxies.empty()) continue;
    std::string texts;
    for (const auto& p : res.Proxies) texts += (texts.empty() ? "" : ", ") + p.text;
    logger.Infof("Detected %s proxies: %s", res.Type, texts);
  }
  // ftp proxies are only reported.
  setProxies(found[0], found[1], found[3]);
}

namespace {

// A dev entry with its "%s" filled. A deployment's hosts file may give the
// dev environment a fixed host; such an entry has no "%s" and is kept as it
// is rather than spoilt with the name glued onto it.
std::string FillDevName(const std::string& entry, const std::string& name) {
  return entry.find("%s") == std::string::npos ? entry : support::Sprintf(entry, name);
}

}  // namespace

void overrideDevEnvURLS(const std::string& name) {
  for (auto table : {global::RECEPTION_HOST, global::SENTINEL_HOST, global::DISPATCHER_HOST, global::LOGISTICS_HOST,
                     global::ORCHESTRATOR_HOST}) {
    if (auto entry = global::Endpoint(table, global::EnvDev)) {
      global::ReplaceEndpoint(table, global::EnvDev, FillDevName(*entry, name));
    }
  }
  global::SetEndpoint(global::FRONTEND_HOST, global::EnvDev, FillDevName(global::DevFrontendHostTemplate(), name));
}

support::error handleFeatureFlags(const support::Context& ctx, const config::Config& cfg,
                                  requests::Requester& requester) {
  if (!cfg.FeatureFlags.empty()) {
    for (const std::string& flag : support::Split(cfg.FeatureFlags, ','))
      featureflags::EnabledFeatures.Add(support::Trim(flag));
  }
  // An interrupted request is no failure of the service: the step ends
  // right after it.
  if (auto err = featureflags::GetFeatureFlags(ctx, cfg, requester); err && !ctx.Done()) {
    if (const auto* proxy = httpclient::AsProxyFailure(err); proxy && proxy->permanent) {
      const std::string base = global::Endpoint(global::SENTINEL_HOST, cfg.Env).value_or("");
      return errs::ErrProxy(global::SENTINEL_HOST, httpclient::RedactURL(base), err);
    }
    PrintLog(support::Sprintf("Unable to fetch feature flags from API: %v", err));
  }
  if (featureflags::EnabledFeatures.Has(featureflags::kSSEFeature)) global::SSEEnabled = true;
  if (featureflags::EnabledFeatures.Has(featureflags::kAzureSDKFeature) || !cfg.OnPremHost.empty() ||
      cfg.ExcludeExternalBinaries) {
    global::AzureSDKEnabled = true;
  }
  if (featureflags::EnabledFeatures.Has(featureflags::kFileLockFeature)) global::FileLockEnabled = true;
  return nullptr;
}

UpdateCause shouldUpdate(const config::Config& cfg, core::AssetVersionManager& manager, const core::Version& version,
                         lumber::Logger& logger, std::string_view binaryVersion, std::string_view binaryEnv) {
  if (cfg.Env == global::EnvDev) return UpdateCause::None;
  if (binaryVersion.empty()) return UpdateCause::None;
  if (!support::ParseSemver(version.Max).ok()) {
    // No release can be fetched by a name that is not a version (it never
    // goes into a URL): the running version stays, with the notice.
    logger.Warnf("A new version of quorvex-cli is available (%s). Please update the binary",
                 support::EscapeControlCharacters(version.Max));
    return UpdateCause::None;
  }
  auto valid = manager.IsVersionValid(version, std::string(binaryVersion), global::OnPremHostSet);
  const bool isValid = valid.ok() && *valid;  // an unreadable version is not valid
  if (global::OnPremHostSet) return isValid ? UpdateCause::None : UpdateCause::Version;
  if (!cfg.DisableAutoUpdate) {
    if (!isValid) return UpdateCause::Version;
    return cfg.Env != binaryEnv ? UpdateCause::Environment : UpdateCause::None;
  }
  if (!isValid) {
    logger.Warnf("A new version of quorvex-cli is available (%s). Please update the binary",
                 support::EscapeControlCharacters(version.Max));
  }
  return UpdateCause::None;
}

support::error NewChildExitError(int status) {
  return support::ExitError{status, false};
}

namespace {

const support::error ErrStartUpInterrupted = support::New("the command was interrupted at start-up");

const support::error ErrUpdateInstalledNotStarted =
    support::New("the update was installed, but interrupted before the new version was started");

// Installs `version` over the running executable and runs the new one with
// the same arguments. A failed install is logged; the pre-run of the other
// commands then goes on with the running version, while `update`, which was
// asked for exactly this, fails with it. A restarted child decides how the
// parent ends.
support::error UpdateAndRestart(const support::Context& ctx, const config::Config& cfg, lumber::Logger& logger,
                                const httpclient::ClientFactory& clients, const core::Version& version,
                                bool updateCommand) {
  // The file that is replaced is the one restarted: resolve it once, before
  // the swap.
  auto exe = platform::ExecutablePath();
  if (!exe.ok()) {
    logger.Errorf("Failed to get binary path: %v", exe.err());
    return exe.err();
  }
  updater::Updater updater({.cfg = cfg, .logger = logger, .clients = clients, .executablePath = *exe});
  if (auto err = updater.UpdateApplication(ctx, version.Max)) {
    // A failure that ends the run passes up as it is, and so does an
    // interrupt: it ends every command, and says only that.
    if (support::AsExitError(err) || support::Is(err, updater::ErrUpdateInterrupted)) return err;
    logger.Errorf("Unable to update binary: %v", err);
    auto link = global::DownloadLink(global::BinaryDownloadLink, cfg.Env, global::PlatformOSKey());
    // A release refused for its size was reached: the network is not at fault.
    if (link && !updater::RefusedForItsSize(err)) {
      // The entry is a template; its "%s" would not parse as part of a URL.
      auto parsed = httpclient::ParseURL(support::Sprintf(*link, version.Max));
      if (parsed.ok()) {
        logger.Warnf("Please ensure %s is reachable from your network.", parsed->scheme + "://" + parsed->HostPort());
      }
    }
    if (updateCommand) return err;
    // An interrupt ends the command; any other failure leaves the running
    // version in charge.
    return ctx.Err();
  }
  // An interrupt that came while the new release went into place ends the
  // command there: the new release is not started to run it.
  if (ctx.Done()) {
    logger.Infof("Update successfully installed.");
    return ErrUpdateInstalledNotStarted;
  }
  logger.Infof("Update successfully installed. Restarting the binary...");

  auto args = platform::ProcessArguments();
  if (!args.ok()) {
    logger.Errorf("Failed to get binary path: %v", args.err());
    return args.err();
  }
  std::vector<std::string> argv = *args;
  if (argv.empty()) argv.emplace_back();
  argv[0] = *exe;
  auto status = platform::RunAttached(argv, {{std::string(kRestartedEnv), "1"}});
  if (!status.ok()) {
    logger.Errorf("Failed to restart binary: %v", status.err());
    return status.err();
  }
  if (*status != 0) {
    support::error err = NewChildExitError(*status);
    logger.Debugf("Child binary process exited with error: %v", err);
    return err;
  }
  return errs::ErrParentExited;
}

// An executable started by the restart below runs the whole step again but
// never updates itself a second time; its own children start afresh.
bool TakeRestartMark() {
  const bool restarted = platform::GetEnv(kRestartedEnv).has_value();
  if (restarted) platform::UnsetEnv(kRestartedEnv);
  return restarted;
}

// The on-premises domains and the dev environment's name go into the
// service tables.
support::error PointAtTheEnvironment(const config::Config& settings, lumber::Logger& logger) {
  if (auto err = settings.UpdateDomains(settings.Env, logger, platform::SystemResolver())) {
    logger.Errorf("Unable to update onprem  domains: %v", err);
    return err;
  }
  if (settings.EnvName.empty() || settings.Env != global::EnvDev) return nullptr;
  // The name becomes part of every service host: anything but one DNS
  // label could send the account's credentials to a host of its choosing.
  if (!support::IsDNSLabel(settings.EnvName)) {
    support::error err = support::Errorf(
        "invalid dev environment name %q: it must be 1 to 63 of the characters a-z, 0-9 and \"-\"", settings.EnvName);
    logger.Errorf("%v", err);
    return err;
  }
  overrideDevEnvURLS(settings.EnvName);
  return nullptr;
}

support::Result<core::Version> FetchClientVersionRange(const support::Context& ctx, assetmanager::assetManager& manager,
                                                       lumber::Logger& logger) {
  auto version = manager.GetAssetVersion(ctx, std::string(assetmanager::kCLIAsset));
  if (!version.ok()) {
    if (ctx.Done()) return ErrStartUpInterrupted;
    // The command prints the request's own error as it ends: the console
    // says it once, the log keeps what the step was doing.
    errs::Err coded =
        errs::New("ERR::UP::VER", "Unable to fetch latest version from upstream  " + version.err().Error());
    lumber::RecordsOnly(logger).Errorf("%s", coded.Error());
    return version.err();
  }
  logger.Debugf("Upstream version details: %+v ", *version);
  return version;
}

void LogWhyTheUpdate(const core::Version& version, UpdateCause cause, const config::Config& cfg,
                     lumber::Logger& logger) {
  if (cause == UpdateCause::Environment) {
    // The versions may well be equal: what replaces the program is the
    // environment it is pointed at, and the user is told so, with the cure.
    logger.Infof(
        "Current binary was built for %s, pointed at %s: installing the %s release %s in its place "
        "(--disable-updates prevents it).",
        global::BinaryEnv, cfg.Env, cfg.Env, version.Max);
  } else if (global::IsOnPrem) {
    logger.Infof("Current binary version %s is less than min upstream version %s,", global::BinaryVersion,
                 support::EscapeControlCharacters(version.Min));
  } else {
    logger.Infof("Current binary version %s is less than max upstream version %s.", global::BinaryVersion,
                 version.Max);  // read as a version by shouldUpdate
  }
}

support::error PreRunStep(const support::Context& root, cli::Command& cmd, bool updateCommand,
                          SettledSettings* settled) {
  auto [ctx, cancel] = support::WithCancel(root);
  const bool restarted = TakeRestartMark();

  // The step owns everything it builds; each part borrows the ones before it.
  QVX_TRY_ASSIGN(config::Config cfg, LoadLoggingStepConfig(cmd));
  QVX_TRY_ASSIGN(const std::unique_ptr<lumber::Logger> ownedLogger, NewStepLogger(cfg, true));
  lumber::Logger& logger = *ownedLogger;
  if (cfg.AutoProxy) {
    auto provider = platform::NewSystemProxyProvider();
    checkAndSetProxy(cfg, logger, *provider);
  }
  QVX_TRY(CheckGlobalFlags(ctx, cfg, logger));
  // The settings are settled: from here on they are only read.
  const config::Config& settings = cfg;
  if (settled) settled->cfg = settings;
  if (settings.Insecure) {
    logger.Debugf("Accepting insecure connections");
    platform::SetEnv("QVX_ACCEPT_INSECURE", "true");
  }
  QVX_TRY(PointAtTheEnvironment(settings, logger));

  const httpclient::StandardClients clients(&logger);
  requests::HTTPRequester requester({.clients = clients});
  QVX_TRY(handleFeatureFlags(ctx, settings, requester));
  if (ctx.Done()) return ErrStartUpInterrupted;
  logger.Debugf("cli os: %s, cli arch: %s", platform::OSName(), platform::ArchName());

  assetmanager::assetManager manager({.cfg = settings, .logger = logger, .clients = clients});
  QVX_TRY_ASSIGN(const core::Version version, FetchClientVersionRange(ctx, manager, logger));
  if (restarted) return nullptr;
  const UpdateCause cause = shouldUpdate(settings, manager, version, logger, global::BinaryVersion, global::BinaryEnv);
  if (cause == UpdateCause::None) return nullptr;
  LogWhyTheUpdate(version, cause, settings, logger);
  return UpdateAndRestart(ctx, settings, logger, clients, version, updateCommand);
}

}  // namespace

support::error runUpdateBinary(const support::Context& root, cli::Command& cmd, const Args&) {
  return PreRunStep(root, cmd, false, nullptr);
}

support::error runUpdateBinary(const support::Context& root, cli::Command& cmd, const Args&, SettledSettings& settled) {
  return PreRunStep(root, cmd, false, &settled);
}

support::error runUpdate(const support::Context& root, cli::Command& cmd, const Args&) {
  return PreRunStep(root, cmd, true, nullptr);
}

}  // namespace quorvex::cmd
