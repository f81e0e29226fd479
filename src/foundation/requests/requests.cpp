/*
 * Each call builds a basic-auth request and sends it through a retrying client made fresh from the
 * factory with the requester's per-attempt time-out. SendAPIRequest parses the URL, merges extra
 * query parameters through MergeQuery, marks only non-POST requests as idempotent and maps the
 * answer to an APIResponse. FetchAPIResponseWithBasicAuth joins base and path and turns each
 * failure into a coded error naming SENTINEL_HOST.
 */
#include "foundation/requests/requests.h"

#include "foundation/errs/errs.h"
#include "foundation/httpclient/url.h"
#include "support/format.h"

namespace quorvex::requests {
namespace {

// The URL with `query` merged into its own query and the whole query written
// back with sorted keys. Everything outside the query stays as written.
std::string MergeQuery(const httpclient::URL& parsed, std::string_view url, const QueryParams& query) {
  // Values already in the URL are kept: merging a=2 into "?a=1" leaves a with both 1 and 2 before
  // the query is encoded again.
  httpclient::Values values = httpclient::ParseQuery(parsed.rawQuery);
  for (const auto& [k, v] : query) values[k].push_back(v);
  std::string encoded = httpclient::EncodeQuery(values);

  std::string_view head = url;
  std::string_view fragment;
  // The fragment is cut off before '?' is searched for, so a '?' inside the fragment is never
  // taken for the query: "h/p?x=1#f?g" keeps "#f?g".
  if (auto hash = head.find('#'); hash != std::string_view::npos) {
    fragment = head.substr(hash);
    head = head.substr(0, hash);
  }
  if (auto q = head.find('?'); q != std::string_view::npos) head = head.substr(0, q);
  std::string out(head);
  // An empty merged query drops the '?' altogether.
  if (!encoded.empty()) out += "?" + encoded;
  out += fragment;
  return out;
}

}  // namespace

APIResponse HTTPRequester::SendAPIRequest(const support::Context& ctx, std::string_view method, std::string_view url,
                                          std::string_view body, const QueryParams& query, std::string_view user,
                                          std::string_view key) {
  auto parsed = httpclient::ParseURL(url);
  // An unparsable URL returns status 0 with the parse error, and nothing is sent.
  if (!parsed.ok()) return {"", 0, parsed.err()};

  httpclient::Request req;
  req.method = std::string(method);
  req.url = MergeQuery(*parsed, url, query);
  req.body = std::string(body);
  req.headers = {{"Content-Type", "application/json"}};
  req.basicAuth = httpclient::BasicAuth{std::string(user), std::string(key)};
  req.ctx = ctx;
  // Every POST of the service's API creates or announces something.
  req.idempotent = method != "POST";

  auto resp = clients_.RetriableClient(timeout_).Do(req);
  // An answer cut off mid-body came with its status: the caller tells an
  // unreadable answer from a host it could not reach by it.
  if (!resp.ok()) return {"", httpclient::CutOffStatus(resp.err()), resp.err()};
  // Any 2xx status counts as success and carries no error.
  if (resp->status >= 200 && resp->status <= 299) return {std::move(resp->body), resp->status, nullptr};
  int status = resp->status;
  // A status outside 2xx keeps the body, so the caller can still read the service's answer.
  return {std::move(resp->body), status, support::Errorf("non-20x status code %d", status)};
}

support::Result<std::string> HTTPRequester::FetchAPIResponseWithBasicAuth(const support::Context& ctx,
                                                                          std::string_view baseURL,
                                                                          std::string_view path, std::string_view user,
                                                                          std::string_view key) {
  // Base and path are joined as plain strings, with no slash added or removed. The parse only
  // rejects a bad join, and the error quotes the base, not the whole URL.
  std::string full = std::string(baseURL) + std::string(path);
  auto parsed = httpclient::ParseURL(full);
  if (!parsed.ok()) return support::error(errs::ErrHostNotURL("SENTINEL_HOST", baseURL, parsed.err()));

  httpclient::Request req;
  req.url = full;
  req.basicAuth = httpclient::BasicAuth{std::string(user), std::string(key)};
  req.ctx = ctx;
  auto resp = clients_.RetriableClient(timeout_).Do(req);
  if (!resp.ok()) {
    return support::error(errs::ErrHTTPHost("SENTINEL_HOST", httpclient::RedactURL(baseURL), "", resp.err()));
  }
  // 401 gets its own credentials message. Every other status except 200, other 2xx codes included,
  // gets the generic one.
  if (resp->status == 401) return support::error(errs::ErrHTTPResp(401, {"Invalid user/key credentials"}));
  if (resp->status == 200) return std::move(resp->body);
  return support::error(errs::ErrHTTPResp(resp->status, {"Failed to fetch platform supported OS"}));
}

}  // namespace quorvex::requests
