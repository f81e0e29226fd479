// The NO_PROXY rules that command-line users expect: comma-separated entries,
// "*" for every host, host names ("example.com" matches it and its
// subdomains, ".example.com" and "*.example.com" only subdomains), IP
// addresses and CIDR ranges, each optionally with ":port".
#pragma once

#include <string>
#include <string_view>

namespace quorvex::support {

// True when `noProxy` says that `host` (lower case, no brackets) on `port`
// goes direct. An empty `port` matches only entries without one.
bool NoProxyMatches(std::string_view noProxy, std::string_view host, std::string_view port);

// True for an IPv4 or IPv6 loopback address.
bool IsLoopbackAddress(std::string_view host);

// True for an IPv4 address or an IPv6 address (without brackets).
bool IsIPAddress(std::string_view host);

// `noProxy` with 127.0.0.1, localhost and ::1 added, each unless an entry of
// its own already names it ("*" already names every host): the value that
// keeps a program's calls to a loopback server of this machine off its proxy.
std::string WithLoopbackExempt(std::string_view noProxy);

}  // namespace quorvex::support
