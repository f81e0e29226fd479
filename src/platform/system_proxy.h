// What the operating system says about proxies: the proxies that apply to a
// target URL for one protocol. Here the proxy environment variables; on
// Windows those variables first, then the WinHTTP settings (the user's
// Internet settings with their bypass list, automatic discovery and
// configuration scripts).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace quorvex::platform {

// One detected proxy.
struct DetectedProxy {
  std::string url;   // as configured: "host:port" or "scheme://host:port"
  std::string text;  // printable form for messages (no credentials)
};

class SystemProxyProvider {
 public:
  virtual ~SystemProxyProvider() = default;
  // The proxies for `protocol` ("http", "https", "ftp" or "socks") that apply
  // to `targetURL`, in the system's order of preference; empty when none does.
  virtual std::vector<DetectedProxy> ProxiesFor(std::string_view protocol, std::string_view targetURL) = 0;
};

// The provider of this operating system. `env`, where the proxy variables
// are read, is borrowed: it must outlive the provider.
std::unique_ptr<SystemProxyProvider> NewSystemProxyProvider(const Environment& env = ProcessEnvironment());

// Adds 127.0.0.1, localhost and ::1 to NO_PROXY and no_proxy of the process
// environment, which every program started from then on inherits (a
// variable set alone gives its value to the other, so that no exemption is
// lost whichever of the two a program reads). Called wherever the client
// hands its programs a loopback address of its own, or proxy variables of
// its own making: a program's call to one of the client's loopback servers
// must never go to a proxy, which would lose it.
void KeepLoopbackOffProxies();

}  // namespace quorvex::platform
