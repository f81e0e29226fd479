/*
 * Splits a combined host and port text in two: a leading "[" marks a bracketed IPv6 literal, and
 * otherwise a colon separates the two only when it is the only colon.
 */
#include "support/host_port.h"

namespace quorvex::support {

std::pair<std::string, std::string> SplitHostPort(std::string_view hostPort) {
  if (hostPort.starts_with("[")) {
    const size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return {std::string(hostPort), ""};
    std::string host(hostPort.substr(1, close - 1));
    const std::string_view rest = hostPort.substr(close + 1);
    return {std::move(host), rest.starts_with(":") ? std::string(rest.substr(1)) : ""};
  }
  const size_t colon = hostPort.rfind(':');
  // One colon only: "example:80" splits, while "::1" has several and stays whole as the host.
  if (colon != std::string_view::npos && hostPort.find(':') == colon) {
    return {std::string(hostPort.substr(0, colon)), std::string(hostPort.substr(colon + 1))};
  }
  return {std::string(hostPort), ""};  // no port, or a bare IPv6 literal
}

}  // namespace quorvex::support
