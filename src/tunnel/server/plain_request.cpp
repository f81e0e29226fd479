/*
 * Returns the path of a request head only when it is a plain GET the engine may answer itself; the
 * request line, then the path's characters, then each header line are checked in turn, and any
 * doubt gives an empty result.
 */
#include "tunnel/server/plain_request.h"

#include <algorithm>

#include "support/strings.h"
#include "tunnel/server/cors.h"

namespace quorvex::server {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view PlainRequestPath(std::string_view head) {
  constexpr std::string_view kGet = "GET /";
  constexpr std::string_view kVersion = " HTTP/1.1\r\n";
  if (!head.starts_with(kGet) || !head.ends_with("\r\n\r\n")) return {};
  const size_t lineEnd = head.find("\r\n");
  // The line must hold "GET /" and " HTTP/1.1": for "GET / HTTP/1.1" lineEnd is 14, the version is
  // read from 5, and the path below is "/".
  if (lineEnd < kGet.size() + kVersion.size() - 2 ||
      head.substr(lineEnd + 2 - kVersion.size(), kVersion.size()) != kVersion) {
    return {};
  }
  const std::string_view path = head.substr(4, lineEnd + 2 - kVersion.size() - 4);
  // Escapes, a query, blanks or controls: the library's reading decides.
  if (path.find_first_of("%?# \t") != std::string_view::npos ||
      std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    return {};
  }
  // Drops the request line and the final CRLF, so each header line left ends with its own CRLF.
  std::string_view headers = head.substr(lineEnd + 2, head.size() - lineEnd - 4);
  bool host = false;
  while (!headers.empty()) {
    const size_t end = headers.find("\r\n");
    if (end == std::string_view::npos) return {};
    const std::string_view line = headers.substr(0, end);
    headers.remove_prefix(end + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    if (value.find_first_of("\r\n") != std::string_view::npos) return {};
    if (support::EqualFold(name, "Host")) {
      // A second Host, or one not naming a loopback host, leaves the request to the library.
      if (host || !IsLoopbackHost(value)) return {};
      host = true;
    } else if (!support::EqualFold(name, "User-Agent") && !support::EqualFold(name, "Accept")) {
      return {};
    }
  }
  return path;
}

}  // namespace quorvex::server
