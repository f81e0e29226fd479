// Network facts the program needs of the operating system.
#pragma once

#include <string>
#include <vector>

#include "support/result.h"

namespace quorvex::platform {

// Asks the system for a TCP port that is free on localhost right now: binds
// port 0, reads the port it was given and releases it again.
support::Result<int> FreeLocalPort();

// Asks the system for `count` TCP ports free on localhost right now, distinct:
// all of them are bound at once, on one address, before any is released.
// Another process may still take one before the caller binds it.
support::Result<std::vector<int>> FreeLocalPorts(int count);

// Looks a host name up in the system's resolver; nil when it has an address.
support::error ResolveHost(const std::string& host);

// The system's reason for a failed socket call, from its error number (errno
// here, the Winsock code on Windows), in the words POSIX uses for it where
// there are such words ("Connection refused").
std::string SocketErrorText(long code);

// Looks host names up. Components that resolve names take one of these, so a
// test can answer from a table.
class HostResolver {
 public:
  virtual ~HostResolver() = default;
  // Nil when the name has an address.
  virtual support::error Resolve(const std::string& host) const = 0;
};

// The system's resolver (ResolveHost).
const HostResolver& SystemResolver();

}  // namespace quorvex::platform
