// Serving: the engine with the routes, the readiness probe and callback, and
// the shutdown that gives requests in progress their time.
#include "platform/console_output.h"
#include "tunnel/server/server.h"

#include <charconv>
#include <cstdio>
#include <thread>

#include "platform/local_port.h"
#include "platform/server_socket.h"
#include "support/defer.h"
#include "support/channel.h"
#include "support/format.h"
#include "support/select.h"
#include "support/start_thread.h"
#include "tunnel/server/cors.h"
#include "tunnel/server/engine.h"
#include "tunnel/server/routes.h"

namespace quorvex::server {

const support::error ErrServerClosed = support::New("http: Server closed");

namespace {

constexpr const char* kHost = "127.0.0.1";

// Tells the caller's URL whether the server is up. An empty URL is told
// nothing.
void notify(const support::Context& ctx, const Deps& deps, bool ready) {
  if (deps.cfg.CallbackURL.empty()) return;
  httpclient::Request req;
  req.method = "POST";
  req.url = deps.cfg.CallbackURL;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = ready ? R"({"status":"ok"})" : R"({"status":"not ok"})";
  req.ctx = ctx;
  auto resp = deps.clients.OneRetryClient(deps.callbackTimeout).Do(req);
  if (!resp.ok()) deps.logger.Errorf("Error while notifying Larkspan: %v", resp.err());
}

// Whether the port answers within `tries` probes `pause` apart.
bool waitForServer(const support::Context& ctx, int port, int tries, std::chrono::milliseconds pause) {
  for (int i = 0; i < tries; ++i) {
    if (platform::LoopbackPortAnswers(port, std::chrono::seconds(1))) return true;
    if (ctx.WaitFor(pause)) return false;
  }
  return false;
}

support::Result<int> PortOf(const std::string& text) {
  const std::string port = text.empty() ? "9000" : text;
  int value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535) {
    return support::Errorf("listen tcp: address %s: invalid port", port);
  }
  return value;
}

EngineOptions EngineOptionsOf(const Deps& deps, const support::Context& requestParent) {
  return EngineOptions{.allowedOrigins = ParseAllowedOrigins(deps.cfg.ServeAllowedOrigins),
                       .accessLog = deps.accessLog,
                       .recoveryLog = deps.recoveryLog,
                       .readLimit = deps.headerLimit,
                       .arrivalLimit = deps.arrivalLimit,
                       .maxBodyBytes = deps.maxBodyBytes,
                       .idleLimit = deps.idleLimit,
                       .keepAliveRequests = deps.keepAliveRequests,
                       .maxConnections = deps.maxConnections,
                       .listenBacklog = deps.listenBacklog,
                       .requestParent = requestParent};
}

// Tells the caller's URL once the port answers; a server that never does is
// stopped and its failure sent on `failures`.
void reportReadiness(const support::Context& ctx, const Deps& deps, int port, HttpEngine& engine,
                     const std::shared_ptr<support::Channel<support::error>>& failures) {
  if (waitForServer(ctx, port, deps.readinessTries, deps.readinessPause)) {
    notify(ctx, deps, true);
    return;
  }
  if (ctx.Done()) return;
  engine.Stop();
  failures->TrySend(ErrServerClosed);
  notify(ctx, deps, false);
}

// The first failure, or nil once `ctx` ends.
support::error firstFailure(const support::Context& ctx,
                            const std::shared_ptr<support::Channel<support::error>>& failures) {
  support::error result;
  support::Select()
      .Receive(failures, [&](std::optional<support::error> err) { result = err.value_or(nullptr); })
      .Done(ctx, [] {})
      .Wait();
  return result;
}

// Whether serving ends within `limit`.
bool servingEndsWithin(const std::shared_ptr<support::Channel<int>>& served, std::chrono::milliseconds limit) {
  bool finished = false;
  support::Select().Receive(served, [&](std::optional<int>) { finished = true; }).After(limit, [] {}).Wait();
  return finished;
}

support::error startServer(const support::Context& ctx, const Deps& deps) {
  auto port = PortOf(deps.cfg.CliServerPort);
  if (!port.ok()) {
    notify(ctx, deps, false);
    return port.err();
  }
  // The requests' work lives with `live`: once the server stops, for
  // whatever reason, requests waiting their turn are refused and running
  // ones cancelled, with the programs they started.
  auto [live, stopWork] = support::WithCancel(ctx);
  V1 routes(deps, live);
  HttpEngine engine(EngineOptionsOf(deps, live), routes.RegisterRoutes());
  if (auto err = engine.Bind(kHost, *port)) {
    notify(ctx, deps, false);
    return ListenFailure{err};
  }
  if (deps.addressNotice) {
    (void)platform::WriteOutput(deps.addressNotice, support::Sprintf("Listening on http://%s:%d\n", kHost, *port));
  }

  auto failures = support::MakeChannel<support::error>(2);
  auto served = support::MakeChannel<int>(0);
  auto serving = support::StartThread([&] {
    if (!engine.Serve()) failures->TrySend(support::New("http: the server stopped serving"));
    served->Close();
  });
  if (!serving.ok()) {
    notify(ctx, deps, false);
    return support::Errorf("the server cannot start: %w", serving.err());
  }
  auto readiness = support::StartThread([&] { reportReadiness(ctx, deps, *port, engine, failures); });
  // A server whose readiness nobody watches is not known to be up.
  support::error result = readiness.ok()
                              ? firstFailure(ctx, failures)
                              : support::Errorf("the server's readiness check cannot start: %w", readiness.err());
  stopWork();
  engine.Stop();
  // The requests told to stop get their time to answer.
  if (!result && !servingEndsWithin(served, deps.shutdownLimit)) result = support::DeadlineExceeded;
  serving->join();
  if (readiness.ok()) {
    readiness->join();
  } else {
    notify(ctx, deps, false);
  }
  return result;
}

}  // namespace

support::error Setup(const support::Context& ctx, support::WaitGroup& wg, const Deps& deps) {
  support::Defer done([&wg] { wg.Done(); });
  return startServer(ctx, deps);
}

}  // namespace quorvex::server
