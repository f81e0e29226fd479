// The HTTP engine of the local API: cpp-httplib with our own connection
// handling. Connections wait for their requests on a few event loops, which
// answer a quick route's request themselves and hand any other to a worker
// thread of a pool that grows with the requests in progress (where the
// system has no event polling, each connection has a worker while it is
// open). A connection serves many requests and an idle one is let go as soon
// as the server stops. Every
// request passes the Host and origin checks before any route runs; the
// access log gets one line per request.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "tunnel/server/routes.h"

namespace quorvex::server {

struct EngineOptions {
  std::vector<std::string> allowedOrigins;  // besides the loopback ones
  std::FILE* accessLog = stdout;
  std::FILE* recoveryLog = stderr;
  std::chrono::milliseconds readLimit{std::chrono::seconds(10)};
  // A request (line, headers and body) must arrive whole this long after its
  // first byte, and its body may hold this much.
  std::chrono::milliseconds arrivalLimit{std::chrono::seconds(10)};
  size_t maxBodyBytes = size_t{16} << 20;
  std::chrono::milliseconds idleLimit{std::chrono::seconds(5)};
  size_t keepAliveRequests = 100000;
  size_t maxConnections = 512;
  int listenBacklog = 1024;
  // Every handler runs under a child of this context; that of a route that
  // ends with its peer also ends once the peer has gone.
  support::Context requestParent;
};

class HttpEngine {
 public:
  HttpEngine(EngineOptions options, std::vector<Route> routes);
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Takes host:port; the error names the address and the system's reason.
  support::error Bind(const std::string& host, int port);
  // Accepts and serves until Stop; false when the engine could not serve.
  bool Serve();
  // Stops accepting and wakes idle connections; requests in progress finish.
  // Safe from any thread, before or while Serve runs.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvex::server
