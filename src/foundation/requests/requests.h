// The shared request function of the service readers, and the basic-auth GET
// of the operating-system catalogue reads.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "foundation/httpclient/client.h"
#include "support/context.h"
#include "support/result.h"

namespace quorvex::requests {

// What SendAPIRequest returns: the body, the HTTP status (0 when no answer
// came) and an error for a failed call or any status outside 200 to 299.
struct APIResponse {
  std::string Body;
  int Status = 0;
  support::error Err;
};

using QueryParams = std::map<std::string, std::string>;

using SendAPIRequestFunc =
    std::function<APIResponse(const support::Context& ctx, std::string_view method, std::string_view url,
                              std::string_view body, const QueryParams& query, std::string_view user,
                              std::string_view key)>;

// The request function every caller goes through. It starts as
// DefaultSendAPIRequest; tests may replace it (and put it back) before the
// tasks that use it start.
extern SendAPIRequestFunc SendAPIRequest;

// Sends `body` (JSON; Content-Type "application/json" even for a GET) with
// basic authentication through `client`. The query parameters are added to
// the URL's own (a key already there keeps its values and gains the new one)
// and the query is written back with its keys in ascending order. A status
// outside 200 to 299 returns the body, the status and the error
// "non-20x status code <status>"; a failed call returns status 0 and its error.
APIResponse SendAPIRequestWith(const httpclient::Client& client, const support::Context& ctx,
                               std::string_view method, std::string_view url, std::string_view body,
                               const QueryParams& query, std::string_view user, std::string_view key);

// SendAPIRequestWith over GetRetriableClient with a 60 s time-out per attempt.
APIResponse DefaultSendAPIRequest(const support::Context& ctx, std::string_view method, std::string_view url,
                                  std::string_view body, const QueryParams& query, std::string_view user,
                                  std::string_view key);

// GET base URL + path with basic authentication. Status 200 returns the body;
// the failures are coded errors: "ERR::URL::PAR" for a URL that does not
// parse, "ERR:HTTP:HOST" (label "SENTINEL_HOST") when no answer came,
// "ERR::HTTP::RESP" with "Invalid user/key credentials" for 401 and with
// "Failed to fetch platform supported OS" for any other status.
support::Result<std::string> FetchAPIResponseWithBasicAuth(const httpclient::Client& client,
                                                           const support::Context& ctx, std::string_view baseURL,
                                                           std::string_view path, std::string_view user,
                                                           std::string_view key);
// The same over GetRetriableClient with a 60 s time-out per attempt.
support::Result<std::string> FetchAPIResponseWithBasicAuth(const support::Context& ctx, std::string_view baseURL,
                                                           std::string_view path, std::string_view user,
                                                           std::string_view key);

}  // namespace quorvex::requests
