// Who may call the local API. Pages of other sites must not drive it from a
// browser: a cross-origin call is served only for a loopback origin or one
// the settings name, and a request whose Host is not a loopback name (a
// page that rebinds its own DNS name to 127.0.0.1) is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvex::server {

// The origins of the ServeAllowedOrigins setting: comma-separated, blanks
// around each ignored.
std::vector<std::string> ParseAllowedOrigins(std::string_view setting);

// "scheme://host[:port]" whose host is localhost, 127.0.0.1 or [::1]; any
// scheme and port. Letters compare without regard to case.
bool IsLoopbackOrigin(std::string_view origin);

// A loopback origin, or one of `extra` (compared without regard to case).
bool OriginAllowed(std::string_view origin, const std::vector<std::string>& extra);

// A Host header naming localhost, 127.0.0.1 or [::1], with or without a
// port.
bool IsLoopbackHost(std::string_view host);

}  // namespace quorvex::server
