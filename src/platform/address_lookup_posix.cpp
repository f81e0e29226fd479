/*
 * The POSIX side of address look-up resolves a host with getaddrinfo, turning each IPv4 or IPv6
 * entry into an IPAddress. It parses address texts with inet_pton, trying IPv4 before IPv6.
 */
#ifndef _WIN32

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "platform/address_lookup.h"
#include "platform/address_lookup_os.h"
#include "support/format.h"

namespace quorvex::platform {

namespace addresslookup {

support::Result<std::vector<IPAddress>> ResolveWithSystem(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // AF_UNSPEC asks for both families, and SOCK_STREAM keeps getaddrinfo to one entry per address
  // rather than one per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return support::Errorf("lookup %s: %s", host, LookupFailureText(rc));
  std::vector<IPAddress> out;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    // Entries of any other family are skipped.
    if (ai->ai_family == AF_INET) {
      out.push_back(FromV4(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr));
    } else if (ai->ai_family == AF_INET6) {
      out.push_back(FromV6(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr));
    }
  }
  ::freeaddrinfo(list);
  // A list with no IPv4 or IPv6 entry counts as no such host.
  if (out.empty()) return support::Errorf("lookup %s: no such host", host);
  return out;
}

std::string LookupFailureText(int code) {
  return ::gai_strerror(code);
}

std::optional<IPAddress> ParseWithSystem(const std::string& text) {
  unsigned char buf[16];
  if (::inet_pton(AF_INET, text.c_str(), buf) == 1) return FromV4(buf);
  if (::inet_pton(AF_INET6, text.c_str(), buf) == 1) return FromV6(buf);
  return std::nullopt;
}

}  // namespace addresslookup

}  // namespace quorvex::platform

#endif  // !_WIN32
