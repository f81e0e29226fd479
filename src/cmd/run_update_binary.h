// The parts of the pre-run step (runUpdateBinary, declared with the other
// steps) that stand on their own: system-proxy export, the dev-name rewrite,
// the feature flags, the update decision and the restart's result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pipeline/core/version_manager.h"
#include "platform/system_proxy.h"
#include "support/context.h"
#include "support/error.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/requests/fwd.h"

namespace quorvex::cmd {

// Set in the environment of an executable restarted after an update, so that
// it does not update itself again.
inline constexpr std::string_view kRestartedEnv = "QVX_UPDATE_RESTARTED";

// One protocol's detected proxies.
struct proxyRes {
  std::string Type;  // "http", "https", "ftp" or "socks"
  std::vector<platform::DetectedProxy> Proxies;
};

// Asks the system for the proxies of each protocol for the environment's
// reception URL, logs what it found and exports it (setProxies).
void checkAndSetProxy(const config::Config& cfg, lumber::Logger& logger, platform::SystemProxyProvider& provider);

// The https variables get the https proxy, else the http proxy, else the
// socks proxy; the http variables the http proxy, else the socks proxy. The
// first proxy of a list counts, with "http://" put in front when it names no
// scheme. Nothing is set when no proxy was found.
void setProxies(const proxyRes& http, const proxyRes& https, const proxyRes& socks);

// Fills the "%s" of the dev entries of the five service tables and of the dev
// frontend host with the dev-environment name.
void overrideDevEnvURLS(const std::string& name);

// --features and the service's flags (asked through `requester`) into
// EnabledFeatures, then the switches SSEEnabled, AzureSDKEnabled and
// FileLockEnabled (only ever switched on). A failed fetch is printed (one
// that `ctx` cut short is not: it failed nowhere) and does not stop the step,
// unless no later request could get through either: a proxy value that
// cannot be used, or a proxy that asked for credentials. That failure is
// returned, and ends the command.
support::error handleFeatureFlags(const support::Context& ctx, const config::Config& cfg,
                                  requests::Requester& requester);

// Why the running version must be replaced by the range's newest, if it must.
enum class UpdateCause {
  None,
  Version,      // outside the service's version range (or its range could not be read)
  Environment,  // in the range, but built for another environment than the one it is pointed at
};

// Whether, and why, the running version must be replaced by the range's newest.
UpdateCause shouldUpdate(const config::Config& cfg, core::AssetVersionManager& manager, const core::Version& version,
                         lumber::Logger& logger, std::string_view binaryVersion, std::string_view binaryEnv);

// A restarted executable that ended with a non-zero status: an exit error, so
// that the parent exits with exactly that status (see ExitStatus).
support::error NewChildExitError(int status);

}  // namespace quorvex::cmd
