// One attempt of an HTTP request over libcurl. The curl handles live behind
// this header (curl's own header stays in the .cpp); idle handles are pooled
// so that a client reuses its connections.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/httpclient/client.h"

namespace quorvex::httpclient::detail {

struct TransferHandle;  // an easy handle and the multi handle that drives it

// Idle transfer handles of one client. Thread-safe. A handle given back
// keeps its connections and nothing else: no pointer the last transfer set
// (its error buffer, callback data, header list, body) stays in it.
class HandlePool {
 public:
  HandlePool();
  ~HandlePool();
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  std::unique_ptr<TransferHandle> Take();
  void Give(std::unique_ptr<TransferHandle> handle);

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<TransferHandle>> idle_;
};

struct AttemptSettings {
  std::chrono::milliseconds timeout{0};  // for the whole attempt, redirects included
  std::chrono::milliseconds connectTimeout{30000};
  bool insecure = false;
  // The proxy for each URL an attempt reaches: none for a direct
  // connection, or why the value that would be used cannot be (no function:
  // always direct).
  std::function<support::Result<std::optional<Proxy>>(const std::string& url)> proxyFor;
  // The proxies that asked for credentials (not owned; none when null): a
  // hop through one of them fails at once, and a 407 adds its proxy.
  ProxyRefusals* refusals = nullptr;
  int maxRedirects = 10;
};

struct AttemptResult {
  std::optional<Response> response;  // set when an answer came
  support::error err;                // the transfer's failure, if any
  bool bodyDelivered = false;        // bytes reached the request's body sink
};

// Sends the request once, following redirects: a 301, 302 or 303 to a GET or
// HEAD without a body turns it into a GET (a HEAD stays a HEAD), and to any
// other request is a permanent failure naming the target; a 307 or 308 sends
// the same method and body again, a body only to the request's own origin
// (elsewhere a permanent failure naming that origin ends the attempt before
// anything is sent there). Credentials (basic authentication and
// Authorization or Cookie headers) go only to the origin of the request's
// URL. More than `maxRedirects` redirects end the attempt with a permanent
// failure. `deliverBody` tells, from the final answer's status, whether its
// body goes to the request's sink (when it has one); bodies of redirects that
// are followed never do, nor does the body of an answer the proxy gave
// itself. A failure the proxy reports (no connection to it, a 407, a CONNECT
// refused, a 5xx it marks as its own with Proxy-Status) is a ProxyFailure
// naming it, also when an answer came with it.
AttemptResult PerformAttempt(HandlePool& pool, const Request& req, const AttemptSettings& settings,
                             const std::function<bool(int status)>& deliverBody);

// The reason phrase of a status, or empty if unknown.
std::string StatusReason(int status);

}  // namespace quorvex::httpclient::detail
