// Free loopback ports for the tunnel instances and their callback server.
#pragma once

#include <vector>

#include "foundation/lumber/fwd.h"
#include "support/result.h"

namespace quorvex::tunnelmanager {

// Asks the system for n distinct free TCP ports on the loopback host, held
// together while they are asked for, so that none comes twice. A failure is
// logged as a coded error and returned as its bare cause. The ports are
// released at once: another process may take one before the caller binds it.
support::Result<std::vector<int>> GetFreePorts(int n, lumber::Logger& logger);

}  // namespace quorvex::tunnelmanager
