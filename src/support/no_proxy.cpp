/*
 * Parses IPv4 and IPv6 text into one 16-byte form, with IPv4 stored IPv4-mapped, so one equality
 * test and one prefix test serve both families. NoProxyMatches splits the list at commas, trims
 * and lowercases each entry, and tries it in turn as "*", a CIDR range, an address, or a host name
 * with optional port. It returns at the first match. IsLoopbackAddress and IsIPAddress reuse the
 * parser, and WithLoopbackExempt appends whichever of the three loopback names the list lacks.
 */
#include "support/no_proxy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/host_port.h"
#include "support/strings.h"

namespace quorvex::support {

namespace {

using IPBytes = std::array<uint8_t, 16>;  // IPv4 addresses are stored IPv4-mapped

bool ParseIPv4(std::string_view s, uint8_t out[4]) {
  int part = 0;
  while (part < 4) {
    size_t n = 0;
    unsigned value = 0;
    // Reads up to four digits, so a fourth digit is caught by n > 3 below instead of being left
    // for the dot check.
    while (n < s.size() && n < 4 && std::isdigit(static_cast<unsigned char>(s[n]))) {
      value = value * 10 + static_cast<unsigned>(s[n] - '0');
      ++n;
    }
    if (n == 0 || n > 3 || value > 255 || (n > 1 && s[0] == '0')) return false;
    out[part++] = static_cast<uint8_t>(value);
    s.remove_prefix(n);
    if (part < 4) {
      if (s.empty() || s.front() != '.') return false;
      s.remove_prefix(1);
    }
  }
  return s.empty();
}

std::optional<IPBytes> ParseIP(std::string_view s) {
  IPBytes ip{};
  if (s.find(':') == std::string_view::npos) {
    uint8_t v4[4];
    if (!ParseIPv4(s, v4)) return std::nullopt;
    // The ::ffff:a.b.c.d layout: ten zero bytes, two 0xff bytes, then the four address bytes.
    ip[10] = ip[11] = 0xff;
    std::copy(v4, v4 + 4, ip.begin() + 12);
    return ip;
  }
  // IPv6: groups of hex digits, at most one "::", optionally ending in IPv4.
  std::vector<uint16_t> head, tail;
  bool compressed = false;
  if (s.starts_with("::")) {
    compressed = true;
    s.remove_prefix(2);
  }
  // Groups go to head until "::" is seen and to tail after it; the tail is later aligned against
  // the end of the address.
  auto* groups = compressed ? &tail : &head;
  while (!s.empty()) {
    size_t colon = s.find(':');
    std::string_view group = s.substr(0, colon);
    if (colon == std::string_view::npos && s.find('.') != std::string_view::npos) {
      uint8_t v4[4];
      if (!ParseIPv4(group, v4)) return std::nullopt;
      groups->push_back(static_cast<uint16_t>(v4[0] << 8 | v4[1]));
      groups->push_back(static_cast<uint16_t>(v4[2] << 8 | v4[3]));
      break;
    }
    if (group.empty() || group.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : group) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                     ? c - '0'
                                                     : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    groups->push_back(static_cast<uint16_t>(value));
    if (colon == std::string_view::npos) break;
    s.remove_prefix(colon + 1);
    if (s.starts_with(":")) {
      // A second "::" is refused, since the gap it stands for would have no single length.
      if (compressed) return std::nullopt;
      compressed = true;
      groups = &tail;
      s.remove_prefix(1);
    } else if (s.empty()) {
      // A single colon at the end leaves an empty last group and is refused.
      return std::nullopt;
    }
  }
  size_t total = head.size() + tail.size();
  // Without "::" there must be exactly eight groups; with it there must be fewer than eight, since
  // "::" stands for at least one zero group.
  if (total > 8 || (!compressed && total != 8) || (compressed && total == 8)) return std::nullopt;
  for (size_t i = 0; i < head.size(); ++i) {
    ip[2 * i] = static_cast<uint8_t>(head[i] >> 8);
    ip[2 * i + 1] = static_cast<uint8_t>(head[i]);
  }
  // The groups between head and tail stay zero from ip{}, e.g. "1::2" puts 1 in group 0 and 2 in
  // group 7.
  size_t start = 8 - tail.size();
  for (size_t i = 0; i < tail.size(); ++i) {
    ip[2 * (start + i)] = static_cast<uint8_t>(tail[i] >> 8);
    ip[2 * (start + i) + 1] = static_cast<uint8_t>(tail[i]);
  }
  return ip;
}

bool IsV4Mapped(const IPBytes& ip) {
  return std::all_of(ip.begin(), ip.begin() + 10, [](uint8_t b) { return b == 0; }) && ip[10] == 0xff && ip[11] == 0xff;
}

bool IsLoopback(const IPBytes& ip) {
  if (IsV4Mapped(ip)) return ip[12] == 127;
  IPBytes one{};
  one[15] = 1;
  return ip == one;
}

bool InPrefix(const IPBytes& ip, const IPBytes& net, int bits) {
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    // A partial byte keeps its top bits, e.g. bits = 20 compares bytes 0 and 1 whole and byte 2
    // under mask 0xf0.
    uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((ip[i] & mask) != (net[i] & mask)) return false;
  }
  return true;
}

}  // namespace

bool NoProxyMatches(std::string_view noProxy, std::string_view hostName, std::string_view port) {
  const std::string host(hostName);
  auto hostIP = ParseIP(host);
  size_t pos = 0;
  // The <= visits the entry after a trailing comma as well; that empty entry, like an empty list,
  // is skipped.
  while (pos <= noProxy.size()) {
    size_t comma = noProxy.find(',', pos);
    if (comma == std::string::npos) comma = noProxy.size();
    std::string entry = ToLower(Trim(noProxy.substr(pos, comma - pos)));
    pos = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;

    if (auto slash = entry.find('/'); slash != std::string::npos) {
      auto net = ParseIP(entry.substr(0, slash));
      char* endp = nullptr;
      long bits = std::strtol(entry.c_str() + slash + 1, &endp, 10);
      // The prefix length must be a whole non-negative number, and both sides must parse as
      // addresses, so a host name never matches a range.
      if (!net || !hostIP || *endp != '\0' || bits < 0) continue;
      bool v4 = IsV4Mapped(*net);
      // The families must agree, and the prefix length may not exceed the family's width.
      if (v4 != IsV4Mapped(*hostIP) || bits > (v4 ? 32 : 128)) continue;
      // An IPv4 prefix is shifted past the 96 bits of the mapped prefix, e.g. /8 tests the first
      // 104 bits.
      if (InPrefix(*hostIP, *net, static_cast<int>(v4 ? bits + 96 : bits))) return true;
      continue;
    }

    auto [entryHost, entryPort] = SplitHostPort(entry);
    // An entry without a port matches every port; an entry with one matches only that exact port
    // text.
    if (!entryPort.empty() && entryPort != port) continue;
    if (auto ip = ParseIP(entryHost)) {
      // An address entry matches only an equal address, never as a suffix.
      if (hostIP && *ip == *hostIP) return true;
      continue;
    }
    // "*.example.com" is reduced to ".example.com", and the host must then be strictly longer, so
    // only subdomains match.
    if (entryHost.starts_with("*.")) entryHost.erase(0, 1);
    if (entryHost.starts_with(".")) {
      if (host.size() > entryHost.size() && host.ends_with(entryHost)) return true;
      continue;
    }
    if (host == entryHost) return true;
    // A bare name matches itself and any subdomain; the dot boundary keeps "badexample.com" from
    // matching "example.com".
    if (host.size() > entryHost.size() && host.ends_with("." + entryHost)) return true;
  }
  return false;
}

bool IsLoopbackAddress(std::string_view host) {
  auto ip = ParseIP(host);
  return ip && IsLoopback(*ip);
}

bool IsIPAddress(std::string_view host) {
  return ParseIP(host).has_value();
}

std::string WithLoopbackExempt(std::string_view noProxy) {
  std::vector<std::string> entries;
  for (size_t pos = 0; pos <= noProxy.size();) {
    size_t comma = noProxy.find(',', pos);
    if (comma == std::string_view::npos) comma = noProxy.size();
    entries.push_back(ToLower(Trim(noProxy.substr(pos, comma - pos))));
    pos = comma + 1;
  }
  // An entry "*" already covers every host, so the text is returned unchanged.
  if (std::find(entries.begin(), entries.end(), "*") != entries.end()) return std::string(noProxy);
  std::string out(noProxy);
  for (std::string_view loopback : {"127.0.0.1", "localhost", "::1"}) {
    // Entries were trimmed and lowercased, so " LOCALHOST " already counts as naming localhost.
    if (std::find(entries.begin(), entries.end(), loopback) != entries.end()) continue;
    if (!Trim(out).empty() && !Trim(out).ends_with(",")) out += ",";
    out += loopback;
  }
  return out;
}

}  // namespace quorvex::support
