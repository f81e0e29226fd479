#include "tunnel/tunnelmanager/free_ports.h"

#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "platform/network.h"
#include "support/format.h"

namespace quorvex::tunnelmanager {

FreePorts GetFreePorts(int n, lumber::Logger& logger) {
  FreePorts result;
  for (int i = 0; i < n; ++i) {
    auto port = platform::FreeLocalPort();
    if (!port.ok()) {
      logger.Errorf("%v", support::error(errs::ErrNetFreePort(port.err())));
      result.err = port.err();
      return result;
    }
    result.ports.push_back(*port);
  }
  return result;
}

}  // namespace quorvex::tunnelmanager
