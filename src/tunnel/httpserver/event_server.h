// Serving connections on a few event loops instead of a thread each. A loop
// waits for the bytes of all its connections at once, keeps a request's
// head and body as they arrive, and serves a quick request that has arrived
// whole on its own thread; any other request (one with a body, a handler
// that may take long, a slow peer's request cut off) goes, once whole or
// cut off, to a worker thread of a pool that grows with the requests in
// progress, which serves it within its bounds and gives the connection
// back. An idle connection, a request still arriving and the rest of a
// refused body hold no thread.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/server_socket.h"
#include "tunnel/httpserver/connection.h"

namespace quorvex::httpserver {

struct EventOptions {
  RequestLimits limits;
  // Connections open at once. Past it a new connection takes the place of
  // the one that has waited longest for a whole request; only while every
  // one has a request in progress do more wait in the listener's queue.
  size_t maxConnections = 512;
  // 0: one loop per processor this process may run on, at most 4.
  unsigned loops = 0;
};

// Whether this system serves through ServeEvents; elsewhere each connection
// has a thread (ServeConnection).
bool EventsSupported();

// Serves the connections that arrive on `listener` until `stop` is raised;
// then closes the listener and the connections waiting for a request, and
// returns once the requests in progress have finished. False when the loops
// could not be set up (the listener is closed then too).
// A quick request is answered by `direct` where it gives an answer. Each
// loop calls `afterRound` on its thread before its first wait, after every
// round of events and once more before it ends.
bool ServeEvents(platform::SocketHandle listener, const platform::StopSignal& stop, const EventOptions& options,
                 const QuickRequest& quick, const DirectAnswer& direct, const ProcessRequest& process,
                 const std::function<void()>& afterRound);

}  // namespace quorvex::httpserver
