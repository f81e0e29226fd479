/*
 * Asks the platform for n free local ports and returns its result unchanged, logging any failure
 * first as a coded network error.
 */
#include "tunnel/tunnelmanager/free_ports.h"

#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "platform/network.h"

namespace quorvex::tunnelmanager {

support::Result<std::vector<int>> GetFreePorts(int n, lumber::Logger& logger) {
  auto ports = platform::FreeLocalPorts(n);
  if (!ports.ok()) logger.Errorf("%v", support::error(errs::ErrNetFreePort(ports.err())));
  return ports;
}

}  // namespace quorvex::tunnelmanager
