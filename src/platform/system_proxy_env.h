// Internal to the platform layer: the provider that reads the proxy
// environment variables (HTTP_PROXY, HTTPS_PROXY, FTP_PROXY, SOCKS_PROXY,
// ALL_PROXY for socks, NO_PROXY), the whole answer here and the first one
// asked on Windows.
#pragma once

#include <memory>

#include "platform/system.h"
#include "platform/system_proxy.h"

namespace quorvex::platform {

// `env` is borrowed: it must outlive the provider.
std::unique_ptr<SystemProxyProvider> NewEnvironmentProxyProvider(const Environment& env);

}  // namespace quorvex::platform
