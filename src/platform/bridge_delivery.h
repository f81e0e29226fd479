// Internal to the platform layer: how an event that is no signal (the
// closed output) reaches the live signal bridge.
#pragma once

namespace quorvex::platform::detail {

// Delivers the closed-output event on the live bridge's channel, stamped
// now; nothing when no bridge lives (a bridge that starts later delivers it
// then). Safe from any thread, but not from a signal handler.
void DeliverOutputClosed();

}  // namespace quorvex::platform::detail
