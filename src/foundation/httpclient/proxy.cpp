#include "foundation/httpclient/proxy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "foundation/httpclient/url.h"
#include "platform/system.h"
#include "support/format.h"
#include "support/no_proxy.h"
#include "support/strings.h"

namespace quorvex::httpclient {

using support::ToLower;
using support::Trim;
namespace {

// The schemes of the proxies the transport speaks.
constexpr std::array<std::string_view, 6> kProxySchemes = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};

// The first of the two variables that holds more than blanks, with its name
// and its value trimmed.
std::optional<std::pair<std::string, std::string>> FirstSet(const EnvLookup& env, std::string_view upper,
                                                            std::string_view lower) {
  for (auto name : {upper, lower}) {
    if (auto v = env(name); v && !Trim(*v).empty()) return std::pair{std::string(name), Trim(*v)};
  }
  return std::nullopt;
}

// Where the authority of `value` starts: after "scheme://", or at its start.
size_t AuthorityStart(std::string_view value) {
  const size_t schemeEnd = value.find("://");
  return schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
}

// The port the transport uses for a proxy named without one.
std::string DefaultProxyPort(std::string_view scheme) {
  return scheme == "https" ? "443" : "1080";
}

bool Blank(char c) {
  return c == ' ' || c == '\t';
}

// Why the proxy `value` (with a scheme) cannot be used, or an empty text when
// it can. No part of the value is quoted: only the masked whole is shown.
std::string WhyUnusable(std::string_view value) {
  if (std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return "it holds a control character";
  const size_t start = AuthorityStart(value);
  const std::string scheme = start == 0 ? std::string() : ToLower(value.substr(0, start - 3));
  if (std::find(kProxySchemes.begin(), kProxySchemes.end(), scheme) == kProxySchemes.end()) {
    return support::Sprintf(
        "its scheme %q is not one this client speaks (http, https, socks4, socks4a, socks5, socks5h)",
        support::EscapeControlCharacters(scheme));
  }
  const size_t end = std::min(value.size(), value.find_first_of("/?#", start));
  std::string_view authority = value.substr(start, end - start);
  // A "@" after the authority is user information holding a "/", "?" or
  // "#" that was not percent-encoded: the host would be read from the
  // password.
  if (value.find('@', end) != std::string_view::npos)
    return "its user information holds \"/\", \"?\" or \"#\", which must be percent-encoded";
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::optional<std::string_view> port;
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return "its IPv6 address has no closing \"]\"";
    host = authority.substr(1, close - 1);
    if (host.find(':') == std::string_view::npos || !support::IsIPAddress(host)) return "its IPv6 address is not valid";
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return "its IPv6 address is followed by text that is no port";
    if (!after.empty()) port = after.substr(1);
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return "its IPv6 address is not in brackets";
  }
  if (std::any_of(host.begin(), host.end(), Blank)) return "its host holds a blank";
  if (host.empty()) return "it names no host";
  if (std::any_of(value.begin(), value.end(), Blank)) return "it holds a blank";
  if (port) {
    if (port->empty()) return "its port is empty";
    if (!std::all_of(port->begin(), port->end(), [](char c) { return c >= '0' && c <= '9'; }))
      return "its port is not a number";
    const std::string_view digits = port->substr(std::min(port->find_first_not_of('0'), port->size()));
    if (digits.empty() || digits.size() > 5 || std::stoi(std::string(digits)) > 65535)
      return support::Sprintf("its port %s is out of range (1 to 65535)", std::string(*port));
  }
  if (!ParseURL(value).ok()) return "it is not a URL";
  return "";
}

}  // namespace

EnvLookup ProcessEnv() {
  return [](std::string_view name) -> std::optional<std::string> { return platform::GetEnv(name); };
}

std::string MaskedProxyValue(std::string_view value) {
  return support::EscapeControlCharacters(MaskUserInfo(value));
}

std::string Proxy::Named() const {
  auto parsed = ParseURL(url);
  if (!parsed.ok()) return MaskedProxyValue(url) + " (from " + variable + ")";
  const std::string port = parsed->port.empty() ? DefaultProxyPort(parsed->scheme) : parsed->port;
  return parsed->scheme + "://" + parsed->host + ":" + port + " (from " + variable + ")";
}

support::Result<std::optional<Proxy>> PickProxy(std::string_view url, const EnvLookup& env) {
  auto parsed = ParseURL(url);
  if (!parsed.ok()) return std::optional<Proxy>();
  std::string host = ToLower(parsed->Hostname());
  if (host.ends_with(".")) host.pop_back();
  if (host.empty() || host == "localhost" || host.ends_with(".localhost")) return std::optional<Proxy>();
  if (support::IsLoopbackAddress(host)) return std::optional<Proxy>();

  std::optional<std::pair<std::string, std::string>> proxy;
  if (parsed->scheme == "https") {
    proxy = FirstSet(env, "HTTPS_PROXY", "https_proxy");
  } else if (parsed->scheme == "http") {
    proxy = FirstSet(env, "HTTP_PROXY", "http_proxy");
  }
  if (!proxy) return std::optional<Proxy>();

  std::string port = parsed->port;
  if (port.empty()) port = parsed->scheme == "https" ? "443" : "80";
  if (auto noProxy = FirstSet(env, "NO_PROXY", "no_proxy");
      noProxy && support::NoProxyMatches(noProxy->second, host, port)) {
    return std::optional<Proxy>();
  }

  const auto& [variable, raw] = *proxy;
  std::string value = raw;
  if (value.find("://") == std::string::npos) value = "http://" + value;
  QVX_TRY(CheckProxyValue(variable, value));
  const size_t start = AuthorityStart(value);
  const size_t end = std::min(value.size(), value.find_first_of("/?#", start));
  const bool hasUser = value.substr(start, end - start).find('@') != std::string::npos;
  return std::optional<Proxy>(Proxy{.url = value, .variable = variable, .hasUser = hasUser});
}

support::error CheckProxyValue(std::string_view name, std::string_view value) {
  const std::string why = WhyUnusable(value);
  if (why.empty()) return nullptr;
  const std::string summary =
      support::Sprintf("%s names a proxy this client cannot use, %s: %s", name, MaskedProxyValue(value), why);
  return ProxyFailure{.text = summary,
                      .summary = summary,
                      .advice = support::Sprintf("Set %s to the proxy's URL, http://host:port (with credentials "
                                                 "http://user:password@host:port, each percent-encoded), or unset it.",
                                                 name),
                      .permanent = true};
}

const ProxyFailure* AsProxyFailure(const support::error& err) {
  return support::As<ProxyFailure>(err);
}

void ProxyRefusals::Add(const std::string& proxyURL) {
  std::lock_guard lock(mu_);
  refused_.insert(proxyURL);
}

bool ProxyRefusals::Has(const std::string& proxyURL) const {
  std::lock_guard lock(mu_);
  return refused_.count(proxyURL) > 0;
}

}  // namespace quorvex::httpclient
