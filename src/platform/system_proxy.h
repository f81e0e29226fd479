// What the operating system says about proxies: the proxies that apply to a
// target URL for one protocol. Here the proxy environment variables; on
// Windows the WinHTTP settings (the user's Internet settings, then automatic
// discovery and configuration scripts).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Where the POSIX provider reads variables (the process environment when empty).
using ProxyEnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The provider of this operating system. `env` is used only by the POSIX
// provider.
std::unique_ptr<SystemProxyProvider> NewSystemProxyProvider(ProxyEnvLookup env = nullptr);

}  // namespace quorvex::platform
