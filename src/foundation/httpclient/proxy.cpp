#include "foundation/httpclient/proxy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/httpclient/url.h"
#include "platform/system.h"
#include "support/no_proxy.h"
#include "support/strings.h"

namespace quorvex::httpclient {

using support::ToLower;
using support::Trim;
namespace {

std::optional<std::string> FirstSet(const EnvLookup& env, std::string_view upper, std::string_view lower) {
  for (auto name : {upper, lower}) {
    if (auto v = env(name); v && !v->empty()) return v;
  }
  return std::nullopt;
}

}  // namespace

EnvLookup ProcessEnv() {
  return [](std::string_view name) -> std::optional<std::string> { return platform::GetEnv(name); };
}

std::string ProxyForURL(std::string_view url, const EnvLookup& env) {
  auto parsed = ParseURL(url);
  if (!parsed.ok()) return {};
  std::string host = ToLower(parsed->Hostname());
  if (host.ends_with(".")) host.pop_back();
  if (host.empty() || host == "localhost" || host.ends_with(".localhost")) return {};
  if (support::IsLoopbackAddress(host)) return {};

  std::optional<std::string> proxy;
  if (parsed->scheme == "https") {
    proxy = FirstSet(env, "HTTPS_PROXY", "https_proxy");
  } else if (parsed->scheme == "http") {
    proxy = FirstSet(env, "HTTP_PROXY", "http_proxy");
  }
  if (!proxy) return {};

  std::string port = parsed->port;
  if (port.empty()) port = parsed->scheme == "https" ? "443" : "80";
  if (auto noProxy = FirstSet(env, "NO_PROXY", "no_proxy"); noProxy && support::NoProxyMatches(*noProxy, host, port)) {
    return {};
  }

  std::string value = Trim(*proxy);
  if (value.find("://") == std::string::npos) value = "http://" + value;
  return value;
}

}  // namespace quorvex::httpclient
