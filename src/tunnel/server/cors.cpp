#include "tunnel/server/cors.h"

#include "support/strings.h"

namespace quorvex::server {

namespace {

bool IsLoopbackName(std::string_view host) {
  const std::string lower = support::ToLower(host);
  return lower == "localhost" || lower == "127.0.0.1" || lower == "[::1]";
}

// A port is one to five ASCII digits, so "8080" passes and "" or "123456" does not.
bool AllDigits(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// host[:port], where host may be a bracketed IPv6 address; the host part, or
// an empty view when the text is not of that form.
std::string_view HostOf(std::string_view hostPort) {
  // For "[::1]:8080" the host is "[::1]" with its brackets kept, which IsLoopbackName matches;
  // anything after "]" must be empty or a colon and a port.
  if (hostPort.starts_with("[")) {
    const size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return {};
    const std::string_view rest = hostPort.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && AllDigits(rest.substr(1)))) return {};
    return hostPort.substr(0, close + 1);
  }
  // An unbracketed host splits at the first colon, so a bare "::1" leaves ":1" as the port, which
  // is not all digits, and yields an empty host.
  const size_t colon = hostPort.find(':');
  if (colon == std::string_view::npos) return hostPort;
  if (!AllDigits(hostPort.substr(colon + 1))) return {};
  return hostPort.substr(0, colon);
}

// A letter first, then letters, digits, "+", "-" or ".".
bool IsScheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> ParseAllowedOrigins(std::string_view setting) {
  std::vector<std::string> out;
  for (const std::string& part : support::Split(setting, ',')) {
    std::string item = support::Trim(part);
    if (!item.empty()) out.push_back(support::ToLower(item));
  }
  return out;
}

bool IsLoopbackOrigin(std::string_view origin) {
  const size_t sep = origin.find("://");
  if (sep == std::string_view::npos || !IsScheme(origin.substr(0, sep))) return false;
  const std::string_view hostPort = origin.substr(sep + 3);
  // An origin has no user, path, query or fragment.
  if (hostPort.find_first_of("/?#@\\ ") != std::string_view::npos) return false;
  const std::string_view host = HostOf(hostPort);
  return !host.empty() && IsLoopbackName(host);
}

bool OriginAllowed(std::string_view origin, const std::vector<std::string>& extra) {
  if (IsLoopbackOrigin(origin)) return true;
  // The entries are already lower case, so lowering the origin makes this a case-blind exact match
  // with no patterns.
  const std::string lower = support::ToLower(origin);
  for (const auto& allowed : extra) {
    if (lower == allowed) return true;
  }
  return false;
}

bool IsLoopbackHost(std::string_view host) {
  // The same characters are refused as in an origin, so "localhost/x" or "user@localhost" is not a
  // loopback host.
  if (host.find_first_of("/?#@\\ ") != std::string_view::npos) return false;
  const std::string_view name = HostOf(host);
  return !name.empty() && IsLoopbackName(name);
}

}  // namespace quorvex::server
