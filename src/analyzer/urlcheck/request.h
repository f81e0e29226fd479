// The JSON request helper of the remote URL check: one request per attempt
// with a time-out of its own, and a back-off between attempts that ends with
// the caller's context.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/httpclient/client.h"
#include "support/context.h"
#include "support/result.h"

namespace quorvex::urlcheck {

struct URLAuth {
  std::string Username;
  std::string Password;
  std::string Bearer;
  std::string AuthType;  // "basic" or "bearer"
};

// The helper's coded error: "<code> : <message> " (with the final blank).
struct Err {
  std::string Code;
  std::string Message;
  std::string URL;
  std::string Error() const { return Code + " : " + Message + " "; }
};

// "ERR::API::RES::4XX": the server answered 400 to 499; never retried.
extern const support::error Err4XX;
// "ERR::API::MAX::RET" with the target URL: every attempt failed.
support::error ErrMaxRetries(const std::string& url);

// The waits between attempts: `initial`, then multiplied by `factor`, each
// varied at random by up to `jitter` either way, never above `maxInterval`.
struct Backoff {
  int retries = 5;
  std::chrono::milliseconds initial{250};
  double factor = 2;
  double jitter = 0.05;
  std::chrono::milliseconds maxInterval{std::chrono::seconds(120)};
  std::chrono::milliseconds attemptTimeout{std::chrono::seconds(30)};
};

struct QueryParam {
  std::string Key;
  std::string Value;
};

struct Request {
  std::string Method;
  std::string URL;
  std::string Data;  // the JSON body
  std::vector<QueryParam> Query;
  bool WithBackoff = false;
  std::map<std::string, std::string> Headers;
  URLAuth Auth;
};

// Sends the request and returns the envelope's "data" member as JSON text.
// A 200 answer whose "status" is "error" or "failed" fails with its "err"
// text; 400 to 499 fail with Err4XX; any other status with
// "non 200 status code <status>".
support::Result<std::string> Run(const support::Context& ctx, const Request& request,
                                 const httpclient::ClientFactory& clients, const Backoff& backoff);

}  // namespace quorvex::urlcheck
