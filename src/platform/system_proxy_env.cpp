// The proxy environment variables, read the same way on every system.
#include <string>
#include <utility>

#include "platform/system.h"
#include "platform/system_proxy.h"
#include "platform/system_proxy_env.h"
#include "support/no_proxy.h"
#include "support/strings.h"

namespace quorvex::platform {

using support::ToLower;
using support::Trim;
namespace {

// The host of a URL (lower case, without brackets or user information) and
// its port, the scheme's default when the URL names none.
std::pair<std::string, std::string> HostAndPort(std::string_view url) {
  size_t schemeEnd = url.find("://");
  const std::string_view scheme = schemeEnd == std::string_view::npos ? "" : url.substr(0, schemeEnd);
  size_t start = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  // rfind takes the last '@', so a password that itself holds '@' is dropped whole.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    host = authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    // Only a colon right after ']' starts a port, so "[::1]" alone keeps an empty port and gets
    // the default.
    if (close != std::string_view::npos && authority.substr(close + 1).starts_with(":"))
      port = authority.substr(close + 2);
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // Every scheme other than https gets "80", including an empty scheme and ftp.
  std::string defaultPort = ToLower(scheme) == "https" ? "443" : "80";
  return {ToLower(host), port.empty() ? defaultPort : std::string(port)};
}

// The printable form: user information dropped, so credentials never reach a
// log line.
std::string Printable(std::string_view url) {
  size_t start = url.find("://");
  size_t authStart = start == std::string_view::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", authStart);
  size_t at = url.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < authStart) return std::string(url);
  return std::string(url.substr(0, authStart)) + std::string(url.substr(at + 1));
}

class EnvProxyProvider final : public SystemProxyProvider {
 public:
  explicit EnvProxyProvider(const Environment& env) : env_(env) {}

  // A NO_PROXY match returns an empty list for every protocol. An empty host skips the check
  // entirely.
  std::vector<DetectedProxy> ProxiesFor(std::string_view protocol, std::string_view targetURL) override {
    const auto [host, port] = HostAndPort(targetURL);
    std::string noProxy = First({"NO_PROXY", "no_proxy"});
    if (!host.empty() && support::NoProxyMatches(noProxy, host, port)) return {};

    std::string value;
    // Protocol names are compared exactly and case-sensitively. Any other protocol leaves the
    // value empty and gets an empty list.
    if (protocol == "http") {
      value = First({"HTTP_PROXY", "http_proxy"});
    } else if (protocol == "https") {
      value = First({"HTTPS_PROXY", "https_proxy"});
    } else if (protocol == "ftp") {
      value = First({"FTP_PROXY", "ftp_proxy"});
    } else if (protocol == "socks") {
      value = First({"SOCKS_PROXY", "socks_proxy"});
      if (value.empty()) {
        // ALL_PROXY names a socks proxy only when its scheme says so.
        std::string all = First({"ALL_PROXY", "all_proxy"});
        if (ToLower(all).rfind("socks", 0) == 0) value = all;
      }
    }
    if (value.empty()) return {};
    // The raw value, credentials included, comes first; Printable's form comes second.
    return {DetectedProxy{value, Printable(value)}};
  }

 private:
  // Names are tried in order. A value that is blank after trimming counts as unset and falls
  // through to the next name.
  std::string First(std::initializer_list<std::string_view> names) const {
    for (auto name : names) {
      auto v = env_.Get(name);
      if (v) {
        std::string t = Trim(*v);
        if (!t.empty()) return t;
      }
    }
    return "";
  }

  const Environment& env_;
};

}  // namespace

std::unique_ptr<SystemProxyProvider> NewEnvironmentProxyProvider(const Environment& env) {
  return std::make_unique<EnvProxyProvider>(env);
}

// When both spellings are set, each is passed through WithLoopbackExempt with its own contents.
// Otherwise one value is derived from whichever is set, NO_PROXY first, or from "" when neither
// is, and it is written to both names so they agree.
void KeepLoopbackOffProxies() {
  const auto upper = GetEnv("NO_PROXY");
  const auto lower = GetEnv("no_proxy");
  if (upper && lower) {
    SetEnv("NO_PROXY", support::WithLoopbackExempt(*upper));
    SetEnv("no_proxy", support::WithLoopbackExempt(*lower));
    return;
  }
  const std::string value = support::WithLoopbackExempt(upper ? *upper : lower.value_or(""));
  SetEnv("NO_PROXY", value);
  SetEnv("no_proxy", value);
}

#ifndef _WIN32
// Outside Windows, the system provider is the environment provider alone.
std::unique_ptr<SystemProxyProvider> NewSystemProxyProvider(const Environment& env) {
  return NewEnvironmentProxyProvider(env);
}
#endif

}  // namespace quorvex::platform
