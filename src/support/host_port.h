// Host and port written together, as proxies, settings and NO_PROXY entries
// name a server.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace quorvex::support {

// Splits "host:port" or "[v6]:port" into host (without brackets) and port. A
// text with no port, a bare IPv6 literal and an unclosed "[" give an empty
// port (the unclosed text is the host as written).
std::pair<std::string, std::string> SplitHostPort(std::string_view hostPort);

}  // namespace quorvex::support
