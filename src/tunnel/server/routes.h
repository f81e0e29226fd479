// The routes of the local API and their controllers, independent of the HTTP
// engine: a handler takes the request body and the request's context and
// returns the whole reply.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/channel.h"
#include "support/context.h"
#include "support/json_codec.h"
#include "support/peek.h"
#include "support/result.h"
#include "support/semaphore.h"
#include "tunnel/server/body.h"
#include "tunnel/server/server.h"

namespace quorvex::server {

// The rest of an answer too large to hold at once, made as it is sent: each
// call appends the next piece to `out` and tells whether more follows; an
// error ends the answer unfinished (the server stops, say).
using AnswerRest = std::function<support::Result<bool>(std::string& out)>;

struct Reply {
  int status = 200;
  std::string contentType = "application/json; charset=utf-8";
  std::string body;  // the whole answer, or its first part when `rest` is set
  AnswerRest rest = nullptr;
};

using Handler = std::function<Reply(const std::string& body, const support::Context& ctx)>;

struct Route {
  std::string method;
  std::string path;
  Handler handler;
  // Answers at once, with nothing to wait for, and every request alike:
  // served on the thread that reads the request, a plain request with the
  // answer taken once.
  bool quick = false;
  // May wait long (for its turn, for the programs it runs): its context also
  // ends once its peer has gone, so that nothing is run for nobody.
  bool endsWithPeer = false;
  // The largest body it reads, when smaller than the server's.
  size_t maxBodyBytes = 0;
};

// The replies of the version-1 routes, keys in alphabetical order.
Reply JsonSuccess(const std::string& dataJson);
Reply JsonFailure(int status, const std::string& error);
// The answer to a request that the server's stop refused or cut short: 503
// with a line of plain text.
Reply Stopping();

// Points the four proxy variables at a request's proxy, or back at the
// values the process had when the manager was made. The variables belong to
// the whole process: the routes that switch them run one at a time.
class LocalProxyManager {
 public:
  // Reads http_proxy, https_proxy, HTTP_PROXY and HTTPS_PROXY.
  LocalProxyManager();
  void SetProxy(const std::string& value);
  void ResetProxy();

  std::string OriginalhttpProxy;
  std::string OriginalhttpsProxy;
  std::string OriginalHTTPProxy;
  std::string OriginalHTTPSProxy;
};

// Sets the proxy a request names (it must be an http or https URL the
// client can use), or resets it when the request names none.
support::error ApplyRequestProxy(LocalProxyManager& proxies, const std::string& localHTTPProxy);

// A path that a request names, resolved against the target directory: it
// must stay inside it, also after symbolic links are followed.
support::Result<std::string> RequestPathInside(const std::string& targetDir, const std::string& path);

// Uploads discovery documents to the service after their replies, one at a
// time on a thread of its own.
class DiscoveryUploads {
 public:
  DiscoveryUploads(const Deps& deps, const support::Context& ctx);
  ~DiscoveryUploads();  // ends with the context given, then joins
  // Queues the document of the project; never blocks the reply for long.
  void Push(std::string documentJson, std::string projectID);

 private:
  struct Upload {
    std::string document;
    std::string projectID;
  };
  void dumpDiscovery(const Upload& upload);

  const Deps& deps_;
  support::Context ctx_;
  std::shared_ptr<support::Channel<Upload>> queue_;
  std::thread worker_;  // not joinable when it could not start: each push uploads itself
};

// The request handlers take the server's context, which ends once the
// server stops, to tell a stop from any other failure.
class AnalyzerController {
 public:
  AnalyzerController(const Deps& deps, const support::Context& serveCtx, LocalProxyManager& proxies,
                     support::WeightedSemaphore& exclusive)
      : deps_(deps), ctx_(serveCtx), proxyManager_(proxies), exclusive_(exclusive) {}
  Reply Analyze(const std::string& body, const support::Context& ctx);

 private:
  const Deps& deps_;
  support::Context ctx_;
  LocalProxyManager& proxyManager_;
  support::WeightedSemaphore& exclusive_;
};

class DiscoveryController {
 public:
  DiscoveryController(const Deps& deps, const support::Context& serveCtx, LocalProxyManager& proxies,
                      support::WeightedSemaphore& exclusive, DiscoveryUploads& uploads)
      : deps_(deps), ctx_(serveCtx), proxyManager_(proxies), exclusive_(exclusive), uploads_(uploads) {}
  Reply Discover(const std::string& body, const support::Context& ctx);

 private:
  const Deps& deps_;
  support::Context ctx_;
  LocalProxyManager& proxyManager_;
  support::WeightedSemaphore& exclusive_;
  DiscoveryUploads& uploads_;
};

class V1;

class TestController {
 public:
  TestController(const Deps& deps, const support::Context& serveCtx);
  // The nodes the body's query keeps, or a failed filter (a query that
  // does not parse) with its error; its body cannot be read: 400; past a
  // cap: 413. Filters run side by side while their bodies together fit
  // `filterBytesAtOnce`; the others wait their turn.
  Reply Filter(const std::string& body, const support::Context& ctx);
  Reply Env(const std::string& body, const support::Context& ctx);

 private:
  // Tests wait until a filter waits its turn.
  friend struct testing::Peek<V1>;

  // The answer to a filter that ended with `err`.
  Reply FilterRefused(const support::error& err, const support::Context& ctx) const;

  const Deps& deps_;
  support::Context ctx_;
  // The bytes of the bodies being filtered: at most `budget_`.
  const int64_t budget_;
  support::WeightedSemaphore filtering_;
};

// The route set: /health and the version-1 routes.
class V1 {
 public:
  V1(const Deps& deps, const support::Context& serveCtx);
  std::vector<Route> RegisterRoutes();

 private:
  // Tests wait until a request waits its turn.
  friend struct testing::Peek<V1>;

  const Deps& deps_;
  LocalProxyManager proxyManager_;
  support::WeightedSemaphore exclusive_{1};
  DiscoveryUploads uploads_;
  AnalyzerController ac_;
  DiscoveryController dc_;
  TestController test_;
};

}  // namespace quorvex::server
