// Proxy choice from the environment, the way command-line users expect it:
// HTTPS_PROXY / https_proxy for https URLs, HTTP_PROXY / http_proxy for http
// URLs (the upper-case name wins when both are set), NO_PROXY / no_proxy for
// exceptions, and loopback hosts never proxied.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::httpclient {

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The process environment (through the platform layer).
EnvLookup ProcessEnv();

// The proxy URL to use for `url`, or an empty text for a direct connection.
// A proxy given without a scheme is taken as plain HTTP. NO_PROXY is read as
// support/no_proxy.h describes.
std::string ProxyForURL(std::string_view url, const EnvLookup& env);

}  // namespace quorvex::httpclient
