// The NO_PROXY rules that command-line users expect: comma-separated entries,
// "*" for every host, host names ("example.com" matches it and its
// subdomains, ".example.com" and "*.example.com" only subdomains), IP
// addresses and CIDR ranges, each optionally with ":port".
#pragma once

#include <string_view>

namespace quorvex::support {

// True when `noProxy` says that `host` (lower case, no brackets) on `port`
// goes direct. An empty `port` matches only entries without one.
bool NoProxyMatches(std::string_view noProxy, std::string_view host, std::string_view port);

// True for an IPv4 or IPv6 loopback address.
bool IsLoopbackAddress(std::string_view host);

}  // namespace quorvex::support
