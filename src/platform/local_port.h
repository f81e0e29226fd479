// The loopback ports of the servers that the program runs for local clients.
#pragma once

#include <chrono>
#include <cstdint>

namespace quorvex::platform {

// True when something accepts a TCP connection on 127.0.0.1 at `port` within
// `timeout`; the connection is closed again at once.
bool LoopbackPortAnswers(int port, std::chrono::milliseconds timeout);

// Options for a socket that one of our servers listens on, to be set before
// it binds: the port can be bound again at once after the server stopped,
// but no other socket, of this process or another, can share it.
void SetExclusiveListenOptions(std::intptr_t socket);

}  // namespace quorvex::platform
