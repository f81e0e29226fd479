/*
 * The Windows side of address look-up takes the same getaddrinfo and inet_pton steps as on POSIX.
 * It holds a Winsock session for each look-up and rewords the getaddrinfo codes that POSIX also
 * has, so a failure's reason reads alike on either system.
 */
#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/address_lookup.h"
#include "platform/address_lookup_os.h"
#include "platform/network.h"
#include "platform/winsock_windows.h"
#include "support/format.h"

namespace quorvex::platform {

namespace addresslookup {

support::Result<std::vector<IPAddress>> ResolveWithSystem(const std::string& host) {
  // The session is held for the whole call, so getaddrinfo and freeaddrinfo both run inside it. A
  // nonzero error() means start-up failed, and no look-up is made.
  const detail::WinsockSession winsock;
  if (winsock.error() != 0) {
    return support::Errorf("lookup %s: winsock start-up failed: %s", host, SocketErrorText(winsock.error()));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  // The reason comes from LookupFailureText below: EAI_NONAME, for one, gives "lookup <host>: Name
  // or service not known".
  if (rc != 0) return support::Errorf("lookup %s: %s", host, LookupFailureText(rc));
  std::vector<IPAddress> out;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      out.push_back(FromV4(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr));
    } else if (ai->ai_family == AF_INET6) {
      out.push_back(FromV6(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr));
    }
  }
  ::freeaddrinfo(list);
  // A list with no IPv4 or IPv6 entry counts as no such host, as on POSIX.
  if (out.empty()) return support::Errorf("lookup %s: no such host", host);
  return out;
}

std::string LookupFailureText(int code) {
  // getaddrinfo gives a Winsock code; the ones a POSIX resolver also has
  // read as POSIX words them, so a reason reads alike on either system.
  switch (code) {
    case EAI_NONAME: return "Name or service not known";
    case EAI_AGAIN: return "Temporary failure in name resolution";
    case EAI_FAIL: return "Non-recoverable failure in name resolution";
    case EAI_NODATA: return "No address associated with hostname";
    // Any code not listed above keeps the system's own socket error text.
    default: return SocketErrorText(code);
  }
}

std::optional<IPAddress> ParseWithSystem(const std::string& text) {
  unsigned char buf[16];
  if (::inet_pton(AF_INET, text.c_str(), buf) == 1) return FromV4(buf);
  if (::inet_pton(AF_INET6, text.c_str(), buf) == 1) return FromV6(buf);
  return std::nullopt;
}

}  // namespace addresslookup

}  // namespace quorvex::platform

#endif  // _WIN32
