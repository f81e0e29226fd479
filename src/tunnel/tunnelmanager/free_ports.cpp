#include "tunnel/tunnelmanager/free_ports.h"

#include <algorithm>

#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "platform/network.h"
#include "support/format.h"

namespace quorvex::tunnelmanager {

namespace {

// The system may hand out again a port it gave a moment ago, once that
// socket is closed; two instances given one port would fight over it, so a
// repeat is asked for again, a bounded number of times.
constexpr int kAsksPerPort = 100;

}  // namespace

FreePorts GetFreePorts(int n, lumber::Logger& logger) {
  FreePorts result;
  for (int i = 0; i < n; ++i) {
    for (int ask = 1;; ++ask) {
      auto port = platform::FreeLocalPort();
      if (port.ok() && std::find(result.ports.begin(), result.ports.end(), *port) != result.ports.end()) {
        if (ask < kAsksPerPort) continue;
        port = support::Errorf("listen tcp localhost:0: the system gave only ports already taken (%d times)", ask);
      }
      if (!port.ok()) {
        logger.Errorf("%v", support::error(errs::ErrNetFreePort(port.err())));
        result.err = port.err();
        return result;
      }
      result.ports.push_back(*port);
      break;
    }
  }
  return result;
}

}  // namespace quorvex::tunnelmanager
