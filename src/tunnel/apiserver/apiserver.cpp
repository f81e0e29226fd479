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
#include "support/format.h"
#include "tunnel/apiserver/request_forwarder.h"
#include "tunnel/apiserver/wire.h"
#include "tunnel/httpserver/connection.h"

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
  // One request per connection (the limits' default): a shutdown never
  // waits for idle connections, and a body that a reply leaves unread cannot
  // be taken for the next request.
  const std::unique_ptr<httplib::Server> owned = httpserver::NewServer(deps_.limits);
  httplib::Server& server = *owned;
  server.set_socket_options(
      [](socket_t sock) { platform::SetExclusiveListenOptions(static_cast<std::intptr_t>(sock)); });

  const std::string testListPath(kTestListPath);
  const std::string testSummaryPath(kTestSummaryPath);
  lumber::Logger& logger = deps_.logger;

  // Every method but POST on the test list, and every method on the summary,
  // are answered before the body would be read.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (httpserver::RefuseLargeBody(req, res, deps_.limits.maxBodyBytes))
      return httplib::Server::HandlerResponse::Handled;
    if (req.path == testListPath && req.method != "POST") {
      WriteFailure(res, 406, "Not Acceptable");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path == testSummaryPath) {
      Summary summary{.totalTests = jobModel.TotalDiscoveredTests(),
                      .finishedTests = deps_.stages.CompletedStageCount(),
                      .jobID = deps_.jobID.Get(),
                      .projectID = jobModel.Project.ID};
      res.status = 200;
      res.set_content(SummaryBody(summary), "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Post(R"(/v1\.0/test-list)", [&](const httplib::Request& req, httplib::Response& res) {
    auto request = DecodeDiscoveryRequest(req.body);
    if (!request.ok()) {
      logger.ErrorPrettyf(errs::ErrJSONDecode(request.err()), "error while reading request body.");
      WriteFailure(res, 500, request.err().Error());
      return;
    }
    logger.Debugf("Tests discovered %s", DescribeRequest(*request));
    forwarder.Push(std::move(*request));
    res.status = 200;
    res.set_content(AcknowledgementBody(), kPlainText);
  });

  // The port check, made again at every attempt: a port that answers is
  // given up for one that the system hands out as this server binds it.
  int port = port_.load();
  // Port 0 asks the system for one, as a taken port does.
  const bool taken = port == 0 || platform::LoopbackPortAnswers(port, deps_.portProbeTimeout);
  if (taken && port != 0) deps_.logger.Warnf("Port %d is already in use. Trying on a random free tcp port.", port);

  // The shutdown task: once the context ends it stops the server, which then
  // finishes the requests in progress. It also ends when the attempt ends on
  // its own.
  std::mutex mu;
  std::condition_variable cv;
  bool attemptOver = false;
  bool bound = false;  // the listening socket exists
  std::thread shutdown([&] {
    support::CancelRegistration wake = ctx.OnDone([&] {
      { std::lock_guard<std::mutex> lock(mu); }
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return attemptOver || ctx.Done(); });
    if (attemptOver) return;
    lock.unlock();
    logger.Debugf("Shutting down the api server");
    lock.lock();
    // The server can be stopped only once it listens; until then the
    // attempt is still starting (or failing), which takes moments.
    while (!attemptOver && !(bound && server.is_running())) cv.wait_for(lock, std::chrono::milliseconds(1));
    if (!attemptOver) httpserver::Stop(server);
  });
  auto endAttempt = [&] {
    {
      std::lock_guard<std::mutex> lock(mu);
      attemptOver = true;
    }
    cv.notify_all();
    shutdown.join();
  };

  if (taken) {
    errno = 0;
    const int assigned = server.bind_to_any_port(kLoopback);
    const int code = errno;
    if (assigned <= 0) {
      endAttempt();
      return errs::ErrNetFreePort(BindError(0, code));
    }
    port = assigned;
    port_.store(port);
  }
  logger.Debugf("Starting API server for test results on port: %d", port);
  platform::SetEnv(kEndpointVariable, support::Sprintf("%s:%d%s", kLoopbackBase, port, kTestListPath));
  if (!taken) {
    errno = 0;
    const bool bound = server.bind_to_port(kLoopback, port);
    const int code = errno;
    if (!bound) {
      endAttempt();
      support::error cause = BindError(port, code);
      logger.ErrorPrettyf(errs::ErrNetListen(cause), support::Sprintf("Failed to start api server on port %d", port));
      return errs::ErrAPIServerStart(cause);
    }
  }

  {
    std::lock_guard<std::mutex> lock(mu);
    bound = true;
  }
  // The socket already listens: connections wait in its backlog until the
  // server accepts them.
  if (listening) listening();
  const bool served = server.listen_after_bind();
  const bool stopped = ctx.Done();
  endAttempt();
  if (!served && !stopped) return errs::ErrAPIServerStart(support::New("accepting connections failed"));
  return nullptr;
}

}  // namespace quorvex::apiserver
