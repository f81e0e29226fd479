// The operating-system half of address_lookup.h: what each of
// address_lookup_posix.cpp and address_lookup_windows.cpp provides to the
// shared address_lookup.cpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/address_lookup.h"
#include "support/result.h"

namespace quorvex::platform::addresslookup {

// The address held by four raw bytes.
IPAddress FromV4(const void* raw);

// The address held by sixteen raw bytes; an IPv4-mapped one counts as IPv4.
IPAddress FromV6(const void* raw);

// The address a bare IPv4 or IPv6 text names; none for anything else.
std::optional<IPAddress> ParseWithSystem(const std::string& text);

// One blocking look-up through the system's resolver; a failure keeps the
// resolver's reason ("lookup <host>: <reason>").
support::Result<std::vector<IPAddress>> ResolveWithSystem(const std::string& host);

// The resolver's reason for a failed look-up, from the code getaddrinfo gave,
// in the words POSIX systems use for it where there are such words ("Name or
// service not known"), else in the system's own.
std::string LookupFailureText(int code);

}  // namespace quorvex::platform::addresslookup
