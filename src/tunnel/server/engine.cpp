#include "platform/console_output.h"
#include "tunnel/server/engine.h"

#include <fmt/chrono.h>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/server_socket.h"
#include "support/defer.h"
#include "support/format.h"
#include "tunnel/httpserver/connection.h"
#include "tunnel/httpserver/event_server.h"
#include "tunnel/httpserver/peer_watch.h"
#include "tunnel/httpserver/worker_pool.h"
#include "tunnel/server/cors.h"
#include "tunnel/server/plain_request.h"

namespace quorvex::server {

namespace {

using Clock = std::chrono::steady_clock;

// When the request being served on this thread began, for its log line.
thread_local Clock::time_point tRequestStart;
// The engine is taking a route's answer for itself: nothing is logged.
thread_local bool tTaking = false;
// The access-log lines of this thread not written yet. An event loop's are
// written once per round of events (two loops would otherwise take turns
// at the stream's lock for every request); any other thread's at once.
// Every thread_local here is trivially destructible: the Windows toolchain's
// emulated thread storage can be freed before a destructor registered for it
// runs at thread exit, which frees a string's memory twice.
struct PendingLog {
  std::array<char, 16 * 1024> bytes;
  size_t used;
};
thread_local PendingLog tPendingLog;
thread_local bool tLogPerRound = false;
// The connection of the request being served on this thread (none for an
// answer the engine takes for itself).
thread_local socket_t tSocket = INVALID_SOCKET;

// A request fed to the library and its answer caught, on no socket.
class CaptureStream final : public httplib::Stream {
 public:
  explicit CaptureStream(std::string request) : in_(std::move(request)) {}
  const std::string& out() const { return out_; }

  bool is_readable() const override { return at_ < in_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, in_.size() - at_);
    std::copy_n(in_.data() + at_, n, ptr);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  std::string in_;
  size_t at_ = 0;
  std::string out_;
};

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

// An answer whose rest is made as it is sent: its first part, then each
// piece `rest` makes, in chunks; one that ends unfinished is cut off there.
httplib::ContentProviderWithoutLength ChunkedAnswer(std::string first, AnswerRest rest) {
  return [first = std::move(first), rest = std::move(rest)](size_t, httplib::DataSink& sink) mutable {
    std::string piece = std::exchange(first, std::string());
    auto more = rest(piece);
    if (!more.ok()) return false;
    if (!piece.empty() && !sink.write(piece.data(), piece.size())) return false;
    if (!*more) sink.done();
    return true;
  };
}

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
    httpserver::SetLimits(*this, Limits());
    // The library's default lets a second server share the port.
    set_socket_options([](socket_t sock) { platform::PrepareListener(static_cast<platform::SocketHandle>(sock)); });
    set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(options.readLimit).count(), 0);
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return Admit(req, res); });
    set_logger([this](const httplib::Request& req, const httplib::Response& res) { Log(req, res); });
    set_exception_handler(
        [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) { Recover(req, res, ep); });
    for (const Route& route : routes_) Register(route);
    for (const Route& route : routes_) {
      if (route.quick && route.method == "GET") TakeAnswer(route.path);
    }
  }

  // A quick route answers every plain request alike: the library's answer to
  // one, on a connection kept open, is taken once and sent as it is.
  void TakeAnswer(const std::string& path) {
    CaptureStream stream("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    bool closed = false;
    tTaking = true;
    const bool ok = Process(stream, false, closed);
    tTaking = false;
    int status = 0;
    const std::string& answer = stream.out();
    if (!ok || closed || std::sscanf(answer.c_str(), "HTTP/1.1 %d ", &status) != 1) return;
    direct_.emplace(path, Direct{.status = status, .answer = answer});
  }

  // A plain request of a route whose answer was taken.
  const std::string* DirectAnswer(std::string_view head, const std::string& peer) {
    const std::string_view path = PlainRequestPath(head);
    const auto found = path.empty() ? direct_.end() : direct_.find(path);
    if (found == direct_.end()) return nullptr;
    tRequestStart = Clock::now();
    LogLine(found->second.status, peer, "GET", found->first);
    return &found->second.answer;
  }

  void Register(const Route& route) {
    const server::Handler* handler = &route.handler;
    const bool endsWithPeer = route.endsWithPeer;
    auto run = [this, handler, endsWithPeer](const std::string& body, httplib::Response& res) {
      auto [ctx, cancel] = support::WithCancel(options.requestParent);
      const support::CancelHandle& stop = cancel;
      std::optional<httpserver::PeerWatch> peer;
      if (endsWithPeer && tSocket != INVALID_SOCKET) {
        peer.emplace(static_cast<platform::SocketHandle>(tSocket), [&stop] { stop(); });
      }
      Reply reply = (*handler)(body, ctx);
      peer.reset();
      cancel();
      res.status = reply.status;
      if (reply.rest) {
        res.set_chunked_content_provider(reply.contentType,
                                         ChunkedAnswer(std::move(reply.body), std::move(reply.rest)));
      } else {
        res.set_content(std::move(reply.body), reply.contentType.c_str());
      }
    };
    if (route.method == "GET") {
      Get(route.path, [run](const httplib::Request&, httplib::Response& res) { run(std::string(), res); });
      return;
    }
    // The body is read here, whatever its content type: the library would
    // take a form apart, and refuse one past a few kilobytes.
    const size_t cap =
        route.maxBodyBytes > 0 ? std::min(route.maxBodyBytes, options.maxBodyBytes) : options.maxBodyBytes;
    Post(route.path,
         [run, cap](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
           std::string body;
           if (httpserver::ReadBody(req, res, read, cap, body)) run(body, res);
         });
  }

  httplib::Server::HandlerResponse Admit(const httplib::Request& req, httplib::Response& res) {
    if (httpserver::RefuseUnreadableBody(req, res, options.maxBodyBytes)) return HandlerResponse::Handled;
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
    if (!tTaking) LogLine(res.status, req.remote_addr, req.method, req.path);
  }

  void LogLine(int status, const std::string& remote, const std::string& method, const std::string& path) {
    // The time is formatted once a second per thread, not per request.
    thread_local std::time_t lastSecond = 0;
    thread_local std::array<char, 32> when;
    thread_local size_t whenSize = 0;
    if (const std::time_t now = std::time(nullptr); now != lastSecond) {
      lastSecond = now;
      whenSize = fmt::format_to_n(when.data(), when.size(), "{:%Y/%m/%d - %H:%M:%S}", fmt::localtime(now)).size;
    }
    const std::string line =
        support::Sprintf("[SERVE] %s | %3d | %13s | %15s | %-7s %q\n", std::string_view(when.data(), whenSize), status,
                         Duration(Clock::now() - tRequestStart), remote, method, path);
    auto& pending = tPendingLog;
    if (pending.used + line.size() > pending.bytes.size()) WriteLog();
    if (line.size() > pending.bytes.size()) {
      Write(line);
    } else {
      std::copy(line.begin(), line.end(), pending.bytes.data() + pending.used);
      pending.used += line.size();
    }
    if (!tLogPerRound) WriteLog();
  }

  // One write of this thread's whole lines; the stream's own lock keeps
  // them whole.
  void WriteLog() {
    auto& pending = tPendingLog;
    if (pending.used == 0) return;
    Write(std::string_view(pending.bytes.data(), pending.used));
    pending.used = 0;
  }

  void Write(std::string_view lines) { (void)platform::WriteOutput(options.accessLog, lines); }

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
      (void)platform::WriteOutput(options.recoveryLog, line);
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
    tSocket = stream.socket();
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
  // library's accept loop never runs, so its stop has nothing to close). The
  // library's own handle of it stays set while they serve: the library
  // reads it to tell whether the server runs, and writes no answer made
  // piece by piece once it is unset. Unset, and closed, when they end.
  bool ServeEvents() {
    const socket_t listener = svr_sock_.load();
    if (listener == INVALID_SOCKET) return false;
    support::Defer unset([this] { svr_sock_ = INVALID_SOCKET; });
    return httpserver::ServeEvents(
        static_cast<platform::SocketHandle>(listener), stopSignal,
        {.limits = Limits(), .maxConnections = options.maxConnections},
        [this](std::string_view method, std::string_view path) { return Quick(method, path); },
        [this](std::string_view head, const std::string& peer) { return DirectAnswer(head, peer); },
        [this](httplib::Stream& stream, bool last, bool& closed) { return Process(stream, last, closed); },
        [this] {
          tLogPerRound = true;
          WriteLog();
        });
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
  struct Direct {
    int status;
    std::string answer;
  };
  // The answers taken of the quick routes, by path.
  std::map<std::string, Direct, std::less<>> direct_;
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
  // The event loops close the listener once they see the signal.
  if (!httpserver::EventsSupported()) impl_->StopListening();
}

}  // namespace quorvex::server
