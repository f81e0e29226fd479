/*
 * Sends one JSON request through withoutBackoff. That function merges extra query parameters into
 * the URL, sets the auth and headers, makes a single attempt, maps the status to an error, and
 * unwraps the service's envelope into its "data" member. Run either makes one such attempt or
 * repeats failed ones with a growing, jittered wait until one succeeds, a 4xx answer arrives, the
 * retries run out, or the context ends the wait.
 */
#include "analyzer/urlcheck/request.h"

#include <algorithm>
#include <random>

#include "foundation/httpclient/url.h"
#include "support/format.h"
#include "support/json_codec.h"
#include "support/value.h"
#include "support/strings.h"

namespace quorvex::urlcheck {

namespace {

// The service's answer: a status word, a free-form data payload and two error text fields, of
// which only `err` is read.
struct envelope {
  std::string status;
  support::Value data;
  std::string err;
  std::string error;
};

}  // namespace

}  // namespace quorvex::urlcheck

namespace quorvex::support::schema {

template <>
struct RecordSchema<urlcheck::envelope> {
  static std::string_view Name() { return "Response"; }
  static std::span<const FieldDesc> Fields() {
    using urlcheck::envelope;
    static constexpr FieldDesc kFields[] = {
        JsonField<&envelope::status>("status"),
        JsonField<&envelope::data>("data"),
        JsonField<&envelope::err>("err"),
        JsonField<&envelope::error>("error"),
    };
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::urlcheck {

// Run compares results against this with support::Is, so it must stay the single shared value.
const support::error Err4XX = Err{"ERR::API::RES::4XX", "4xx received while making API call", ""};

support::error ErrMaxRetries(const std::string& url) {
  return Err{"ERR::API::MAX::RET", "Max retries exceeded while making API call: " + url, url};
}

namespace {

support::Result<std::string> withoutBackoff(const support::Context& ctx, const Request& request,
                                            const httpclient::ClientFactory& clients,
                                            std::chrono::milliseconds timeout) {
  std::string url = request.URL;
  // The URL is parsed and re-encoded only when there are extra parameters; otherwise it is sent as
  // given. Each parameter is appended to any values its key already has.
  if (!request.Query.empty()) {
    QVX_TRY_ASSIGN(auto parsed, httpclient::ParseURL(url));
    auto values = httpclient::ParseQuery(parsed.rawQuery);
    for (const auto& q : request.Query) values[q.Key].push_back(q.Value);
    parsed.rawQuery = httpclient::EncodeQuery(values);
    url = parsed.String();
  }
  httpclient::Client client = clients.OneRetryClient(timeout);
  // Each call makes exactly one attempt; all repetition belongs to Run's loop.
  client.retryMax = 0;
  httpclient::Request req;
  req.method = request.Method;
  req.url = url;
  req.body = request.Data;
  req.ctx = ctx;
  req.headers.emplace_back("Content-Type", "application/json");
  // Any AuthType other than "basic" or "bearer" sends no credentials.
  if (request.Auth.AuthType == "basic") {
    req.basicAuth = httpclient::BasicAuth{request.Auth.Username, request.Auth.Password};
  } else if (request.Auth.AuthType == "bearer") {
    req.headers.emplace_back("Authorization", "Bearer " + request.Auth.Bearer);
  }
  for (const auto& [name, value] : request.Headers) req.headers.emplace_back(name, value);

  QVX_TRY_ASSIGN(auto resp, client.Do(req));
  // Any status from 400 to 499 becomes Err4XX, which Run never retries.
  if (resp.status >= 400 && resp.status <= 499) return Err4XX;
  if (resp.status != 200) return support::Errorf("non 200 status code %d", resp.status);
  envelope body;
  QVX_TRY(support::FromServiceJson(resp.body, body));
  // Control characters in the service's text are escaped before it becomes the error message.
  if (body.status == "error" || body.status == "failed")
    return support::New(support::EscapeControlCharacters(body.err));
  return support::ToJson(body.data);
}

}  // namespace

support::Result<std::string> Run(const support::Context& ctx, const Request& request,
                                 const httpclient::ClientFactory& clients, const Backoff& backoff) {
  // Without back-off there is a single attempt and no waiting.
  if (!request.WithBackoff) return withoutBackoff(ctx, request, clients, backoff.attemptTimeout);
  std::mt19937 random(std::random_device{}());
  // With the default jitter of 0.05, each wait is multiplied by a value in [0.95, 1.05).
  std::uniform_real_distribution<double> spread(1 - backoff.jitter, 1 + backoff.jitter);
  double interval = static_cast<double>(backoff.initial.count());
  // There are retries + 1 attempts in all. With the defaults that is 6 attempts, with waits of
  // about 250, 500, 1000, 2000 and 4000 ms between them.
  for (int attempt = 0;; ++attempt) {
    auto result = withoutBackoff(ctx, request, clients, backoff.attemptTimeout);
    if (result.ok()) return result;
    if (support::Is(result.err(), Err4XX)) return result;
    if (attempt >= backoff.retries) break;
    const double capped = std::min(interval, static_cast<double>(backoff.maxInterval.count()));
    const auto wait = std::chrono::milliseconds(static_cast<int64_t>(capped * spread(random)));
    // A true result from WaitFor ends the loop with the context's error instead of another
    // attempt.
    if (ctx.WaitFor(wait)) return ctx.Err();
    interval *= backoff.factor;
  }
  // The last attempt's own error is replaced by this one, which names the request's URL before any
  // query was added.
  return ErrMaxRetries(request.URL);
}

}  // namespace quorvex::urlcheck
