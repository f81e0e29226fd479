// Proxy choice from the environment, the way command-line users expect it:
// HTTPS_PROXY / https_proxy for https URLs, HTTP_PROXY / http_proxy for http
// URLs (the upper-case name wins when both are set), NO_PROXY / no_proxy for
// exceptions, and loopback hosts never proxied. A proxy's value is checked
// when it is picked, and every failure that the proxy itself reports is
// named as the proxy's, never as the service's.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "support/result.h"

namespace quorvex::httpclient {

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The process environment (through the platform layer).
EnvLookup ProcessEnv();

// A proxy picked from the environment for one URL.
struct Proxy {
  std::string url;       // as the transport takes it: the value, with "http://" when it gave no scheme
  std::string variable;  // the variable it came from ("HTTP_PROXY", "https_proxy", ...)
  bool hasUser = false;  // the value carries user information (credentials)
  // "http://host:port (from HTTP_PROXY)": scheme, host and the port used,
  // never the user information.
  std::string Named() const;
};

// The proxy for `url`: none for a direct connection (a loopback host, a host
// NO_PROXY names, no variable set), or an error (a ProxyFailure, permanent)
// when the value cannot be used: not a URL, a port out of range, a scheme
// the client does not speak, a blank in the host, a broken IPv6 literal. The
// error names the variable and shows the value with its user information
// masked. A value given without a scheme is taken as plain HTTP.
support::Result<std::optional<Proxy>> PickProxy(std::string_view url, const EnvLookup& env);

// Nil when the proxy value `value` (with its scheme) can be used; else the
// ProxyFailure (permanent) that PickProxy gives for it, naming `name` (the
// variable, or the field of a request, it came from).
support::error CheckProxyValue(std::string_view name, std::string_view value);

// A proxy's value as messages show it: control characters escaped and its
// user information masked (MaskUserInfo), whether the value parses or not.
std::string MaskedProxyValue(std::string_view value);

// A failure that a proxy reports, or a proxy value that cannot be used. The
// text names the proxy (Proxy::Named) and, for an answer, its status.
struct ProxyFailure {
  std::string text;     // the whole text, the request first
  std::string summary;  // what went wrong at the proxy, naming it
  std::string advice;   // what the user can do about it; empty when nothing
  int status = 0;       // the proxy's own status; 0 when it gave none
  // No other attempt can cure it: an unusable value, or credentials asked
  // for (407), which the proxy would refuse again.
  bool permanent = false;
  std::string Error() const { return text; }
};

// The proxy failure that `err` is or wraps, or nullptr.
const ProxyFailure* AsProxyFailure(const support::error& err);

// The proxies that asked a client for credentials (407). Shared by the
// clients of one factory: a proxy that refused is not asked again, since it
// would refuse again, and repeated refused logins can lock the account the
// credentials belong to. Thread-safe.
class ProxyRefusals {
 public:
  void Add(const std::string& proxyURL);
  bool Has(const std::string& proxyURL) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> refused_;
};

}  // namespace quorvex::httpclient
