// The service calls that several readers share: the JSON request with basic
// authentication (SendAPIRequest) and the basic-auth GET of the
// operating-system catalogue reads (FetchAPIResponseWithBasicAuth). A reader
// takes a `Requester&` in its constructor; the command step builds the
// HTTPRequester, tests pass a fake.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "foundation/httpclient/client.h"
#include "support/context.h"
#include "support/result.h"

namespace quorvex::requests {

// What SendAPIRequest returns: the body, the HTTP status (0 when no answer
// came) and an error for a failed call or any status outside 200 to 299. An
// answer whose body was cut off has its status, no body and the error
// (httpclient::CutOffStatus gives that status back).
struct APIResponse {
  std::string Body;
  int Status = 0;
  support::error Err;
};

using QueryParams = std::map<std::string, std::string>;

class Requester {
 public:
  virtual ~Requester() = default;

  // Sends `body` (JSON; Content-Type "application/json" even for a GET) with
  // basic authentication. The query parameters are added to the URL's own (a
  // key already there keeps its values and gains the new one) and the query
  // is written back with its keys in ascending order. A POST is sent again
  // only when it never reached the server. A status outside 200 to
  // 299 returns the body, the status and the error
  // "non-20x status code <status>"; a failed call returns status 0 and its
  // error.
  virtual APIResponse SendAPIRequest(const support::Context& ctx, std::string_view method, std::string_view url,
                                     std::string_view body, const QueryParams& query, std::string_view user,
                                     std::string_view key) = 0;

  // GET base URL + path with basic authentication. Status 200 returns the
  // body; the failures are coded errors: "ERR::URL::PAR" for a URL that does
  // not parse, "ERR:HTTP:HOST" (label "SENTINEL_HOST") when no answer came,
  // "ERR::HTTP::RESP" with "Invalid user/key credentials" for 401 and with
  // "Failed to fetch platform supported OS" for any other status.
  virtual support::Result<std::string> FetchAPIResponseWithBasicAuth(const support::Context& ctx,
                                                                     std::string_view baseURL, std::string_view path,
                                                                     std::string_view user, std::string_view key) = 0;
};

// The requester over HTTP: every call through a new four-retry client.
class HTTPRequester final : public Requester {
 public:
  struct Deps {
    const httpclient::ClientFactory& clients;
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // per attempt
  };
  explicit HTTPRequester(Deps deps) : clients_(deps.clients), timeout_(deps.timeout) {}

  APIResponse SendAPIRequest(const support::Context& ctx, std::string_view method, std::string_view url,
                             std::string_view body, const QueryParams& query, std::string_view user,
                             std::string_view key) override;
  support::Result<std::string> FetchAPIResponseWithBasicAuth(const support::Context& ctx, std::string_view baseURL,
                                                             std::string_view path, std::string_view user,
                                                             std::string_view key) override;

 private:
  const httpclient::ClientFactory& clients_;
  std::chrono::milliseconds timeout_;
};

}  // namespace quorvex::requests
