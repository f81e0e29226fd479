// Internal to the platform layer: how an event that is no signal (the
// closed output) reaches the live signal bridge.
#pragma once

namespace quorvex::platform::detail {

// Delivers `number` on the live bridge's channel, stamped now, as if a
// signal of that number had been taken; nothing when no bridge lives. Safe
// from any thread, but not from a signal handler.
void DeliverToBridge(int number);

}  // namespace quorvex::platform::detail
