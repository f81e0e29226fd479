/*
 * Resolves proxies on systems other than Windows from the proxy environment variables, read
 * through the given ProxyEnvLookup or, when that is empty, through GetEnv. ProxiesFor takes the
 * host out of the target URL, returns nothing when Excluded finds it in NO_PROXY, and then reads
 * the protocol's variable, upper case before lower case. ALL_PROXY is used for socks only when its
 * scheme starts with "socks". The answer is at most one DetectedProxy, which pairs the raw value
 * with a form that has the user information dropped. Matching here compares host names only and
 * ignores ports.
 */
#ifndef _WIN32

#include <algorithm>
#include <cctype>

#include "platform/system.h"
#include "platform/system_proxy.h"
#include "support/strings.h"

namespace quorvex::platform {

using support::ToLower;
using support::Trim;
namespace {

// The host of a URL, lower case, without port, brackets or user information.
std::string HostOf(std::string_view url) {
  size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    return ToLower(authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  if (size_t colon = authority.find(':'); colon != std::string_view::npos) authority = authority.substr(0, colon);
  return ToLower(authority);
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

// NO_PROXY: comma-separated host names ("example.com" also covers its
// subdomains, a leading "." or "*." only them), or "*" for every host.
bool Excluded(const std::string& host, const std::string& noProxy) {
  size_t pos = 0;
  // pos becomes size()+1 after the last entry, so the final entry is read once, even when it is
  // empty after a trailing comma.
  while (pos <= noProxy.size()) {
    size_t comma = noProxy.find(',', pos);
    std::string entry = ToLower(Trim(noProxy.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)));
    pos = comma == std::string::npos ? noProxy.size() + 1 : comma + 1;
    // Skipping empty entries here keeps entry.front() below from touching an empty string.
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // A port is cut off only when the entry has exactly one colon and no ']'. So
    // "example.com:8080" becomes "example.com", while "::1" is kept whole.
    if (size_t colon = entry.rfind(':'); colon != std::string::npos && entry.find(']') == std::string::npos &&
                                         entry.find(':') == colon)
      entry = entry.substr(0, colon);
    bool subdomainsOnly = false;
    // "*.example.com" becomes ".example.com". Both this form and a leading "." need the host to be
    // strictly longer than the entry and to end with it, so "a.example.com" matches and
    // "example.com" does not.
    if (entry.rfind("*.", 0) == 0) {
      entry = entry.substr(1);
      subdomainsOnly = true;
    } else if (entry.front() == '.') {
      subdomainsOnly = true;
    }
    if (subdomainsOnly) {
      if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0) return true;
      continue;
    }
    // A plain entry matches exactly, or as a suffix preceded by '.'. So "example.com" covers
    // "a.example.com" but not "badexample.com".
    if (host == entry) return true;
    if (host.size() > entry.size() + 1 && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

class EnvProxyProvider final : public SystemProxyProvider {
 public:
  explicit EnvProxyProvider(ProxyEnvLookup env) : env_(std::move(env)) {}

  std::vector<DetectedProxy> ProxiesFor(std::string_view protocol, std::string_view targetURL) override {
    std::string host = HostOf(targetURL);
    std::string noProxy = First({"NO_PROXY", "no_proxy"});
    // An empty host, for example from a URL with no authority, is never excluded.
    if (!host.empty() && Excluded(host, noProxy)) return {};

    std::string value;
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
    return {DetectedProxy{value, Printable(value)}};
  }

 private:
  std::string First(std::initializer_list<std::string_view> names) const {
    for (auto name : names) {
      // An empty lookup function falls back to the process environment.
      auto v = env_ ? env_(name) : GetEnv(name);
      if (v) {
        std::string t = Trim(*v);
        if (!t.empty()) return t;
      }
    }
    return "";
  }

  // The provider owns its own copy of the lookup, moved in by the constructor.
  ProxyEnvLookup env_;
};

}  // namespace

std::unique_ptr<SystemProxyProvider> NewSystemProxyProvider(ProxyEnvLookup env) {
  return std::make_unique<EnvProxyProvider>(std::move(env));
}

}  // namespace quorvex::platform

#endif  // !_WIN32
