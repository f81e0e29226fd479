#include "tunnel/server/engine.h"

#include <fmt/chrono.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/server_socket.h"
#include "support/format.h"
#include "tunnel/httpserver/connection.h"
#include "tunnel/httpserver/event_server.h"
#include "tunnel/httpserver/worker_pool.h"
#include "tunnel/server/cors.h"

namespace quorvex::server {

namespace {

using Clock = std::chrono::steady_clock;

// When the request being served on this thread began, for its log line.
thread_local Clock::time_point tRequestStart;

// The library's queue of accepted connections, each served on a worker of
// the pool while it is open (where the system has no event polling).
class ConnectionPool final : public httplib::TaskQueue {
 public:
  explicit ConnectionPool(size_t max) : pool_(max) {}
  void enqueue(std::function<void()> fn) override { pool_.Add(std::move(fn)); }
  void shutdown() override { pool_.Shutdown(); }

 private:
  httpserver::WorkerPool pool_;
};

std::string Duration(Clock::duration d) {
  const double us = std::chrono::duration<double, std::micro>(d).count();
  if (us < 1000) return support::Sprintf("%.3fµs", us);
  if (us < 1e6) return support::Sprintf("%.3fms", us / 1000);
  return support::Sprintf("%.3fs", us / 1e6);
}

}  // namespace

struct HttpEngine::Impl final : httplib::Server {
  Impl(EngineOptions opts, std::vector<Route> routes) : options(std::move(opts)), routes_(std::move(routes)) {
    // The library's defaults close a connection after 5 requests and run a
    // fixed pool of 8 workers, each held by one connection for its life:
    // clients beyond the eighth would wait for a whole connection to end.
    const size_t max = options.maxConnections;
    new_task_queue = [max] { return std::make_unique<ConnectionPool>(max).release(); };  // the library owns it
    set_keep_alive_max_count(options.keepAliveRequests);
    set_payload_max_length(options.maxBodyBytes);
    httpserver::RefuseCutBodies(*this, options.maxBodyBytes);
    // The library's default lets a second server share the port.
    set_socket_options([](socket_t sock) { platform::PrepareListener(static_cast<platform::SocketHandle>(sock)); });
    set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(options.readLimit).count(), 0);
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return Admit(req, res); });
    set_logger([this](const httplib::Request& req, const httplib::Response& res) { Log(req, res); });
    set_exception_handler(
        [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) { Recover(req, res, ep); });
    for (const Route& route : routes_) Register(route);
  }

  void Register(const Route& route) {
    const server::Handler* handler = &route.handler;
    auto run = [this, handler](const httplib::Request& req, httplib::Response& res) {
      auto [ctx, cancel] = support::WithCancel(options.requestParent);
      Reply reply = (*handler)(req.body, ctx);
      cancel();
      res.status = reply.status;
      res.set_content(std::move(reply.body), reply.contentType.c_str());
    };
    if (route.method == "GET") {
      Get(route.path, run);
    } else {
      Post(route.path, run);
    }
  }

  httplib::Server::HandlerResponse Admit(const httplib::Request& req, httplib::Response& res) {
    if (httpserver::RefuseLargeBody(req, res, options.maxBodyBytes)) return HandlerResponse::Handled;
    auto refuse = [&](const char* why) {
      res.status = 403;
      res.set_content(std::string("{\"error\":\"") + why + "\",\"status\":\"failed\"}",
                      "application/json; charset=utf-8");
      return HandlerResponse::Handled;
    };
    if (req.has_header("Host") && !IsLoopbackHost(req.get_header_value("Host"))) {
      return refuse("the Host header does not name this machine");
    }
    if (!req.has_header("Origin")) return HandlerResponse::Unhandled;
    const std::string origin = req.get_header_value("Origin");
    if (!OriginAllowed(origin, options.allowedOrigins)) return refuse("the origin is not allowed");
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Vary", "Origin");
    if (req.method != "OPTIONS") return HandlerResponse::Unhandled;
    res.set_header("Access-Control-Allow-Methods", "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS");
    res.set_header("Access-Control-Allow-Headers",
                   "Origin,Content-Length,Content-Type,authorization,cache-control,pragma");
    res.set_header("Access-Control-Max-Age", "43200");
    res.status = 204;
    return HandlerResponse::Handled;
  }

  void Log(const httplib::Request& req, const httplib::Response& res) {
    // The time is formatted once a second per thread, not per request.
    thread_local std::time_t lastSecond = 0;
    thread_local std::string when;
    if (const std::time_t now = std::time(nullptr); now != lastSecond) {
      lastSecond = now;
      when = fmt::format("{:%Y/%m/%d - %H:%M:%S}", fmt::localtime(now));
    }
    const std::string line =
        support::Sprintf("[SERVE] %s | %3d | %13s | %15s | %-7s %q\n", when, res.status,
                         Duration(Clock::now() - tRequestStart), req.remote_addr, req.method, req.path);
    // One write of the whole line; the stream's own lock keeps lines whole.
    std::fwrite(line.data(), 1, line.size(), options.accessLog);
    std::fflush(options.accessLog);
  }

  void Recover(const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown failure";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {}
    const std::string line = support::Sprintf("[Recovery] %s %s failed: %s\n", req.method, req.path, what);
    {
      std::lock_guard lock(logMu_);
      std::fwrite(line.data(), 1, line.size(), options.recoveryLog);
      std::fflush(options.recoveryLog);
    }
    res.status = 500;
    res.set_content("{\"error\":\"internal server error\",\"status\":\"failed\"}", "application/json; charset=utf-8");
  }

  httpserver::RequestLimits Limits() const {
    return {.read = options.readLimit,
            .arrival = options.arrivalLimit,
            .idle = options.idleLimit,
            .maxBodyBytes = options.maxBodyBytes,
            .keepAliveRequests = options.keepAliveRequests};
  }

  bool Process(httplib::Stream& stream, bool last, bool& closed) {
    static const std::function<void(httplib::Request&)> kNoSetup = [](httplib::Request&) {};
    tRequestStart = Clock::now();
    return process_request(stream, last, closed, kNoSetup);
  }

  // One connection, kept for up to keepAliveRequests requests; an idle one
  // ends after idleLimit or as soon as the server stops, and each request
  // must arrive whole within its bounds.
  bool process_and_close_socket(socket_t sock) override {
    return httpserver::ServeConnection(
        static_cast<platform::SocketHandle>(sock), stopSignal, Limits(),
        [this](httplib::Stream& stream, bool last, bool& closed) { return Process(stream, last, closed); });
  }

  // Serves on event loops: the listening socket is theirs from here on (the
  // library's accept loop never runs, so its stop has nothing to close).
  bool ServeEvents() {
    const socket_t listener = svr_sock_.exchange(INVALID_SOCKET);
    if (listener == INVALID_SOCKET) return false;
    return httpserver::ServeEvents(
        static_cast<platform::SocketHandle>(listener), stopSignal,
        {.limits = Limits(), .maxConnections = options.maxConnections},
        [this](std::string_view method, std::string_view path) { return Quick(method, path); },
        [this](httplib::Stream& stream, bool last, bool& closed) { return Process(stream, last, closed); });
  }

  bool Quick(std::string_view method, std::string_view path) const {
    return std::any_of(routes_.begin(), routes_.end(),
                       [&](const Route& r) { return r.quick && r.method == method && r.path == path; });
  }

  // Closes the listening socket. The library ignores a stop that comes before
  // its accept loop has begun, so this asks again until the socket is gone
  // or serving has ended.
  void StopListening() {
    while (svr_sock_ != INVALID_SOCKET && !serveEnded.load()) {
      stop();
      if (svr_sock_ == INVALID_SOCKET) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  platform::SocketHandle ListeningSocket() const { return static_cast<platform::SocketHandle>(svr_sock_.load()); }

  EngineOptions options;
  platform::StopSignal stopSignal;
  std::atomic<bool> serveEnded{false};

 private:
  std::vector<Route> routes_;
  std::mutex logMu_;
};

HttpEngine::HttpEngine(EngineOptions options, std::vector<Route> routes)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(routes))) {}

HttpEngine::~HttpEngine() = default;

support::error HttpEngine::Bind(const std::string& host, int port) {
  if (!impl_->bind_to_port(host, port)) {
    QVX_TRY(platform::CheckListen(host, port));
    return support::Errorf("listen tcp %s:%d: the address cannot be taken", host, port);
  }
  if (auto err = platform::SetListenBacklog(impl_->ListeningSocket(), impl_->options.listenBacklog)) {
    return err;
  }
  return nullptr;
}

bool HttpEngine::Serve() {
  const bool ok = httpserver::EventsSupported() ? impl_->ServeEvents() : impl_->listen_after_bind();
  impl_->serveEnded.store(true);
  return ok;
}

void HttpEngine::Stop() {
  impl_->stopSignal.Raise();
  impl_->StopListening();
}

}  // namespace quorvex::server
