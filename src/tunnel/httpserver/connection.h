// One connection of a local HTTP server, served request after request with
// every request bounded: the whole of it (request line, headers and body)
// must arrive within `arrival` of its first byte and within `maxBytes`, so a
// peer that trickles its headers, or sends an endless body, ties up a worker
// for a bounded time and memory. Shared by the local servers (`serve`, the
// run-time API server, the tunnel readiness callback), which each serve
// their connections through it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "platform/server_socket.h"

#include <memory>

namespace httplib {
class Server;
class Stream;
struct Request;
struct Response;
}  // namespace httplib

namespace quorvex::httpserver {

struct RequestLimits {
  std::chrono::milliseconds read{std::chrono::seconds(10)};     // one wait for bytes
  std::chrono::milliseconds arrival{std::chrono::seconds(10)};  // the whole request, from its first byte
  std::chrono::milliseconds idle{std::chrono::seconds(5)};      // a kept-alive connection's wait for the next
  size_t maxBodyBytes = size_t{64} << 20;                       // larger bodies are refused (413)
  size_t keepAliveRequests = 1;                                 // requests served on one connection
};

// The most a request's line and headers may add to its body.
inline constexpr size_t kMaxHeadBytes = size_t{64} << 10;

// Serves one request of the connection on `stream`; `lastRequest` asks the
// library to close after it, `closed` tells that it did. False on failure.
using ProcessRequest = std::function<bool(httplib::Stream& stream, bool lastRequest, bool& closed)>;

// Serves the accepted connection until it closes, fails, idles out, reaches
// its last request or `stop` is raised; the socket is closed on return.
bool ServeConnection(platform::SocketHandle socket, const platform::StopSignal& stop, const RequestLimits& limits,
                     const ProcessRequest& process);

// For a server's pre-routing handler: a request that announces a body past
// `maxBodyBytes` gets 413 before a byte of the body is read, and its
// connection is closed after the answer (the body is never read as a
// request). True when it was refused.
bool RefuseLargeBody(const httplib::Request& req, httplib::Response& res, size_t maxBodyBytes);

// Makes the library's failure answer to a request cut off at its byte cap
// (a body without a length that runs past it) a 413, as RefuseLargeBody's.
void RefuseCutBodies(httplib::Server& server, size_t maxBodyBytes);

// A server of the library that serves its connections through
// ServeConnection with `limits` (its payload cap set to match, cut bodies
// refused as RefuseCutBodies does); routes and a
// pre-routing handler that calls RefuseLargeBody are the caller's to add.
std::unique_ptr<httplib::Server> NewServer(const RequestLimits& limits);
// Stops a server made by NewServer: it stops accepting, and connections
// waiting for a request end at once.
void Stop(httplib::Server& server);

}  // namespace quorvex::httpserver
