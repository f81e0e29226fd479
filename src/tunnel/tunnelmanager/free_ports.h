// Free loopback ports for the tunnel instances and their callback server.
#pragma once

#include <vector>

#include "support/error.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::tunnelmanager {

// Asks the system for n distinct free TCP ports on the loopback host, one at
// a time.
// On the first failure logs it as a coded error and returns the ports found
// so far with the cause. The ports are released at once: another process may
// take one before the caller binds it.
struct FreePorts {
  std::vector<int> ports;
  support::error err;
};
FreePorts GetFreePorts(int n, lumber::Logger& logger);

}  // namespace quorvex::tunnelmanager
