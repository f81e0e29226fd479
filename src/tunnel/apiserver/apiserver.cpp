#include "tunnel/apiserver/apiserver.h"

#include <httplib.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/local_port.h"
#include "platform/network.h"
#include "platform/system.h"
#include "platform/system_proxy.h"
#include "support/format.h"
#include "support/start_thread.h"
#include "tunnel/apiserver/request_forwarder.h"
#include "tunnel/apiserver/wire.h"
#include "tunnel/httpserver/connection.h"
#include "tunnel/httpserver/inline_tasks.h"

namespace quorvex::apiserver {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kLoopbackBase = "http://127.0.0.1";
// Go's servers would label these replies so by sniffing; runners see the same.
constexpr const char* kPlainText = "text/plain; charset=utf-8";

void WriteFailure(httplib::Response& res, int status, std::string_view error) {
  res.status = status;
  res.set_content(FailureBody(error), kPlainText);
}

// The system's text for the error of a failed bind, read right after it.
support::error BindError(int port, int code) {
  const std::string reason = code != 0 ? std::generic_category().message(code) : std::string("bind failed");
  return support::Errorf("listen tcp %s:%d: bind: %s", kLoopback, port, reason);
}

// Every method but POST on the test list, and every method on the summary,
// are answered before the body would be read.
httplib::Server::HandlerResponse AnswerBeforeBody(const apiServer::Deps& deps,
                                                  const models::ZentrailYamlConfig& jobModel,
                                                  const httplib::Request& req, httplib::Response& res) {
  if (httpserver::RefuseUnreadableBody(req, res, deps.limits.maxBodyBytes)) {
    return httplib::Server::HandlerResponse::Handled;
  }
  if (req.path == kTestListPath && req.method != "POST") {
    WriteFailure(res, 406, "Not Acceptable");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (req.path == kTestSummaryPath) {
    Summary summary{.totalTests = jobModel.TotalDiscoveredTests(),
                    .finishedTests = deps.stages.CompletedStageCount(),
                    .jobID = deps.jobID.Get(),
                    .projectID = jobModel.Project.ID};
    res.status = 200;
    res.set_content(SummaryBody(summary), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

void TakeDiscoveryRequest(lumber::Logger& logger, RequestForwarder& forwarder, const std::string& body,
                          httplib::Response& res) {
  auto request = DecodeDiscoveryRequest(body);
  if (!request.ok()) {
    logger.ErrorPrettyf(errs::ErrJSONDecode(request.err()), "error while reading request body.");
    WriteFailure(res, 500, request.err().Error());
    return;
  }
  logger.Debugf("Tests discovered %s", DescribeRequest(*request));
  forwarder.Push(std::move(*request));
  res.status = 200;
  res.set_content(AcknowledgementBody(), kPlainText);
}

// One request per connection (the limits' default): a shutdown never waits
// for idle connections, and a body that a reply leaves unread cannot be taken
// for the next request.
std::unique_ptr<httplib::Server> NewRoutedServer(const apiServer::Deps& deps, RequestForwarder& forwarder,
                                                 const models::ZentrailYamlConfig& jobModel) {
  std::unique_ptr<httplib::Server> server = httpserver::NewServer(deps.limits);
  // Runners post a list each and read a summary, small requests within the
  // server's bounds: the listening thread serves them, so the server needs
  // no thread beyond its own. The library owns the queue it is given.
  server->new_task_queue = httpserver::NewInlineTasks;
  server->set_socket_options(
      [](socket_t sock) { platform::SetExclusiveListenOptions(static_cast<std::intptr_t>(sock)); });
  server->set_pre_routing_handler([&deps, &jobModel](const httplib::Request& req, httplib::Response& res) {
    return AnswerBeforeBody(deps, jobModel, req, res);
  });
  // The list is read whatever its content type says.
  server->Post(R"(/v1\.0/test-list)",
               [&logger = deps.logger, &forwarder, max = deps.limits.maxBodyBytes](
                   const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
                 std::string body;
                 if (!httpserver::ReadBody(req, res, read, max, body)) return;
                 TakeDiscoveryRequest(logger, forwarder, body, res);
               });
  return server;
}

// The shutdown task of one attempt: once the context ends it stops the
// server, which then finishes the requests in progress. A server can be
// stopped only once it listens; until then the attempt is still starting (or
// failing), which takes moments. The task ends with the attempt, whichever
// way the attempt ends.
class ShutdownOnCancel {
 public:
  ShutdownOnCancel(const support::Context& ctx, httplib::Server& server, lumber::Logger& logger)
      : ctx_(ctx), server_(server), logger_(logger) {
    auto task = support::StartThread([this] { Run(); });
    if (task.ok()) {
      task_ = std::move(*task);
    } else {
      notStarted_ = task.err();
    }
  }
  ~ShutdownOnCancel() { EndAttempt(); }
  ShutdownOnCancel(const ShutdownOnCancel&) = delete;
  ShutdownOnCancel& operator=(const ShutdownOnCancel&) = delete;

  // Why the task could not start: without it nothing would stop the
  // server, which must not be started then.
  const support::error& NotStarted() const { return notStarted_; }

  // The listening socket exists: a stop from now on reaches the server.
  void SocketBound() {
    std::lock_guard<std::mutex> lock(mu_);
    bound_ = true;
  }

  void EndAttempt() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      attemptOver_ = true;
    }
    cv_.notify_all();
    if (task_.joinable()) task_.join();
  }

 private:
  void Run() {
    support::CancelRegistration wake = ctx_.OnDone([this] {
      { std::lock_guard<std::mutex> lock(mu_); }
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return attemptOver_ || ctx_.Done(); });
    if (attemptOver_) return;
    lock.unlock();
    logger_.Debugf("Shutting down the api server");
    lock.lock();
    while (!attemptOver_ && !(bound_ && server_.is_running())) cv_.wait_for(lock, std::chrono::milliseconds(1));
    if (!attemptOver_) httpserver::Stop(server_);
  }

  const support::Context& ctx_;
  httplib::Server& server_;
  lumber::Logger& logger_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool attemptOver_ = false;
  bool bound_ = false;
  support::error notStarted_;
  std::thread task_;  // last: it starts once the rest is set
};

// Binds the server to a port the system hands out.
support::Result<int> BindAnyPort(httplib::Server& server) {
  errno = 0;
  const int assigned = server.bind_to_any_port(kLoopback);
  const int code = errno;
  if (assigned <= 0) return errs::ErrNetFreePort(BindError(0, code));
  return assigned;
}

support::error BindPort(httplib::Server& server, int port, lumber::Logger& logger) {
  errno = 0;
  const bool bound = server.bind_to_port(kLoopback, port);
  const int code = errno;
  if (bound) return nullptr;
  support::error cause = BindError(port, code);
  logger.ErrorPrettyf(errs::ErrNetListen(cause), support::Sprintf("Failed to start api server on port %d", port));
  return errs::ErrAPIServerStart(cause);
}

// Names the test-list URL to the programs started from now on.
void AnnounceEndpoint(lumber::Logger& logger, int port) {
  logger.Debugf("Starting API server for test results on port: %d", port);
  platform::SetEnv(kEndpointVariable, support::Sprintf("%s:%d%s", kLoopbackBase, port, kTestListPath));
  // A program that honours the proxy variables would send its post to the
  // proxy, which cannot reach this machine's loopback.
  platform::KeepLoopbackOffProxies();
}

}  // namespace

apiServer::apiServer(Deps deps) : deps_(deps), port_(deps.cfg.APIServerPort) {}

support::error apiServer::CheckFreeAPIPort() {
  const int port = port_.load();
  if (!platform::LoopbackPortAnswers(port, deps_.portProbeTimeout)) return nullptr;
  deps_.logger.Warnf("Port %d is already in use. Trying on a random free tcp port.", port);
  auto free = platform::FreeLocalPort();
  if (!free.ok()) return errs::ErrNetFreePort(free.err());
  port_.store(*free);
  return nullptr;
}

support::error apiServer::StartAPIServer(const support::Context& ctx,
                                         const std::shared_ptr<core::DiscoveryQueue>& requests,
                                         const models::ZentrailYamlConfig& jobModel, const Listening& listening) {
  deps_.logger.Debugf("Starting API server");
  // One hand-over for every attempt, so that requests accepted before a
  // restart still reach the queue after it.
  RequestForwarder forwarder(ctx, requests);
  if (forwarder.NotStarted()) return errs::ErrAPIServerStart(forwarder.NotStarted());
  std::mt19937_64 random{std::random_device{}()};
  for (int retry = 0;; ++retry) {
    if (ctx.Done()) {
      deps_.logger.Debugf("Context cancelled. Stopping sink proxy");
      return nullptr;
    }
    support::error err = invokeAPIServer(ctx, forwarder, jobModel, listening);
    if (!err) return nullptr;
    deps_.logger.ErrorPrettyf(err, "API server start error");
    deps_.logger.Warnf("Restarting api server");
    if (retry >= deps_.backoff.maxRetries) break;
    ctx.WaitFor(deps_.backoff.Wait(retry, random));
  }
  return errs::ErrAPIServerMaxAttempts;
}

support::error apiServer::invokeAPIServer(const support::Context& ctx, RequestForwarder& forwarder,
                                          const models::ZentrailYamlConfig& jobModel, const Listening& listening) {
  const std::unique_ptr<httplib::Server> server = NewRoutedServer(deps_, forwarder, jobModel);

  // The port check, made again at every attempt: a port that answers is
  // given up for one that the system hands out as this server binds it.
  int port = port_.load();
  // Port 0 asks the system for one, as a taken port does.
  const bool taken = port == 0 || platform::LoopbackPortAnswers(port, deps_.portProbeTimeout);
  if (taken && port != 0) deps_.logger.Warnf("Port %d is already in use. Trying on a random free tcp port.", port);

  ShutdownOnCancel shutdown(ctx, *server, deps_.logger);
  if (shutdown.NotStarted()) return errs::ErrAPIServerStart(shutdown.NotStarted());
  if (taken) {
    QVX_TRY_ASSIGN(port, BindAnyPort(*server));
    port_.store(port);
  }
  AnnounceEndpoint(deps_.logger, port);
  if (!taken) QVX_TRY(BindPort(*server, port, deps_.logger));
  shutdown.SocketBound();

  // The socket already listens: connections wait in its backlog until the
  // server accepts them.
  if (listening) listening();
  const bool served = server->listen_after_bind();
  const bool stopped = ctx.Done();
  shutdown.EndAttempt();
  if (!served && !stopped) return errs::ErrAPIServerStart(support::New("accepting connections failed"));
  return nullptr;
}

}  // namespace quorvex::apiserver
