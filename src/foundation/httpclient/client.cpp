#include "foundation/httpclient/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>

#include "foundation/global/global.h"
#include "foundation/httpclient/curl_transport.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "platform/system.h"
#include "support/duration.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::httpclient {

using support::EqualFold;

struct Client::Pool : detail::HandlePool {};

namespace {

// The wait a Retry-After header asks for: whole seconds or an HTTP date. A
// wait too long for the clock (more digits than it holds, a date centuries
// ahead) is the longest wait there is, which the caller caps like any long
// one; it must never wrap round into no wait at all.
std::optional<std::chrono::milliseconds> ParseRetryAfter(const std::string& value) {
  constexpr int64_t kLongestSeconds = std::chrono::milliseconds::max().count() / 1000;
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    if (value.size() > 15) return std::chrono::seconds(kLongestSeconds);
    return std::chrono::seconds(std::min<int64_t>(std::stoll(value), kLongestSeconds));
  }
  const time_t when = curl_getdate(value.c_str(), nullptr);
  if (when < 0) return std::nullopt;
  // In whole seconds: a time point of the system clock cannot hold a date
  // after 2262.
  const time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (when <= now) return std::chrono::milliseconds(0);
  return std::chrono::seconds(std::min<int64_t>(static_cast<int64_t>(when) - now, kLongestSeconds));
}

}  // namespace

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

bool IsPermanentFailure(const support::error& err) {
  if (const auto* proxy = AsProxyFailure(err); proxy && proxy->permanent) return true;
  const auto* transport = support::As<TransportError>(err);
  return (transport && transport->permanent) || support::As<URLError>(err) != nullptr;
}

bool IsAnswerTooLarge(const support::error& err) {
  const auto* transport = support::As<TransportError>(err);
  return transport && transport->tooLarge;
}

bool IsRefusedRedirect(const support::error& err) {
  return !RefusedRedirect(err).empty();
}

std::string RefusedRedirect(const support::error& err) {
  const auto* transport = support::As<TransportError>(err);
  return transport && transport->redirectRefused ? transport->text : std::string();
}

bool RequestMayHaveActed(const support::error& err) {
  if (AsAnsweredNotResent(err)) return true;
  const auto* transport = support::As<TransportError>(err);
  return transport && (transport->written || transport->status > 0);
}

const AnsweredNotResent* AsAnsweredNotResent(const support::error& err) {
  return support::As<AnsweredNotResent>(err);
}

std::string NotSentAgain(const support::error& err, std::string_view request, std::string_view outcome) {
  std::string how;
  if (const auto* answered = AsAnsweredNotResent(err)) {
    const auto* proxy = AsProxyFailure(err);
    how = proxy ? support::Sprintf("%s got %s", request, proxy->summary)
                : support::Sprintf("%s reached the service, which answered %s", request, answered->statusText);
  } else {
    how = support::Sprintf("%s reached the service and no answer came back", request);
  }
  return support::Sprintf("%s: %s. It was not sent again.", how, outcome);
}

int UnwantedStatus(const support::error& err) {
  const auto* answer = support::As<UnwantedAnswer>(err);
  return answer ? answer->status : 0;
}

int CutOffStatus(const support::error& err) {
  const auto* transport = support::As<TransportError>(err);
  return transport ? transport->status : 0;
}

std::string IncompleteAnswer(const support::error& err) {
  const auto* transport = support::As<TransportError>(err);
  if (!transport || transport->redirectRefused) return {};
  return transport->written || transport->status > 0 ? transport->text : std::string();
}

RetryVerdict DefaultRetryPolicy(const support::Context& ctx, const Response* resp, const support::error& err) {
  if (ctx.Done()) return {false, ctx.Err()};
  if (err) return {!IsPermanentFailure(err), err};
  if (!resp) return {true, nullptr};
  if (resp->status == 429) {
    return {true, UnwantedAnswer{.text = "status " + resp->statusText, .status = 429, .statusText = resp->statusText}};
  }
  if (resp->status == 0 || (resp->status >= 500 && resp->status != 501)) {
    return {true, UnwantedAnswer{.text = support::Sprintf("unexpected HTTP status %s", resp->statusText),
                                 .status = resp->status,
                                 .statusText = resp->statusText}};
  }
  return {false, nullptr};
}

RetryVerdict ServerErrorRetryPolicy(const support::Context& ctx, const Response* resp, const support::error& err) {
  if (resp && resp->status < 500) return {false, err};
  return DefaultRetryPolicy(ctx, resp, err);
}

RetryVerdict StreamRetryPolicy(const support::Context& ctx, const Response* resp, const support::error& err) {
  if (ctx.Done()) return {false, ctx.Err()};
  if (err) return {true, err};
  if (!resp || resp->status != 200) {
    return {true, support::New(support::Sprintf("unexpected HTTP status %s", resp ? resp->statusText : "0"))};
  }
  return {false, nullptr};
}

std::chrono::milliseconds Backoff(std::chrono::milliseconds min, std::chrono::milliseconds max, int attemptNum,
                                  const Response* resp) {
  if (resp && (resp->status == 429 || resp->status == 503)) {
    // A server asking for a long pause still gets at most the longest wait,
    // so a single answer cannot stall the program.
    if (auto wait = ParseRetryAfter(resp->Header("Retry-After"))) return std::min(*wait, max);
  }
  double mult = std::pow(2.0, attemptNum) * static_cast<double>(min.count());
  if (!std::isfinite(mult) || mult > static_cast<double>(max.count())) return max;
  return std::chrono::milliseconds(static_cast<int64_t>(mult));
}

support::error ContextSleep(std::chrono::milliseconds wait, const support::Context& ctx) {
  if (ctx.WaitFor(wait)) return ctx.Err();
  return nullptr;
}

Client::Client() : pool_(std::make_shared<Pool>()) {}

support::Result<Response> Client::Do(const Request& req) const {
  QVX_TRY(ParseURL(req.url));

  detail::AttemptSettings settings;
  settings.timeout = timeout;
  settings.connectTimeout = connectTimeout;
  settings.insecure = insecure;
  if (env) settings.proxyFor = [env = env](const std::string& url) { return PickProxy(url, env); };
  settings.refusals = proxyRefusals.get();

  // Bodies of answers that the policy would retry never reach the caller's sink.
  auto deliverBody = [&](int status) {
    Response probe;
    probe.status = status;
    return !checkRetry(support::Context::Background(), &probe, nullptr).retry;
  };

  int attempt = 0;
  RetryVerdict verdict;
  std::optional<Response> last;
  support::error doErr;
  for (int i = 0;; ++i) {
    ++attempt;
    auto result = detail::PerformAttempt(*pool_, req, settings, deliverBody);
    last = std::move(result.response);
    doErr = result.err;
    verdict = checkRetry(req.ctx, last ? &*last : nullptr, doErr);
    // Part of the body is with the sink: only a sink that can start over
    // takes the answer again.
    const bool sinkTookPart = result.bodyDelivered && doErr;
    if (sinkTookPart && !req.restartBody) verdict.retry = false;
    if (!req.idempotent && last && verdict.retry) {
      // An answer came, from the server or a gateway that had the whole
      // request: asking again could create a second job, and the service's
      // time-out is often the very answer to one that was made.
      const support::error cause = verdict.err ? verdict.err : doErr;
      const std::string why = cause ? cause.Error() : "status " + last->statusText;
      verdict = {false, AnsweredNotResent{.text = why + " (the request reached the server, which may have acted on "
                                                        "it: not sent again)",
                                          .status = last->status,
                                          .statusText = last->statusText,
                                          .cause = cause}};
    }
    if (!req.idempotent && !last && RequestMayHaveActed(doErr)) {
      // Sending it again could create a second job, secret or notification.
      verdict = {false, support::Wrap(doErr.Error() + " (the request reached the server, which may have acted on it: "
                                                      "not sent again)",
                                      doErr)};
    }
    if (!verdict.retry) break;
    if (retryMax - i <= 0) break;
    auto wait = Backoff(retryWaitMin, retryWaitMax, i, last ? &*last : nullptr);
    if (logger) {
      const std::string what = doErr ? doErr.Error() : last ? "status " + last->statusText : "no answer";
      logger->Debugf("%s %s (%s): retrying in %s (%d left)", req.method, RedactURL(req.url), what,
                     support::FormatDuration(wait), retryMax - i);
    }
    QVX_TRY(sleep(wait, req.ctx));
    if (sinkTookPart) {
      if (auto err = req.restartBody())
        return support::Wrap(support::Sprintf("%s %s: %s", req.method, RedactURL(req.url), err.Error()), err);
    }
  }

  if (!doErr && !verdict.err && !verdict.retry && last) return std::move(*last);

  support::error cause = verdict.err ? verdict.err : doErr;
  std::string prefix = support::Sprintf("%s %s giving up after %d attempt(s)", req.method, RedactURL(req.url), attempt);
  if (!cause) return support::New(prefix);
  return support::Wrap(prefix + ": " + cause.Error(), cause);
}

bool InsecureAllowed() {
  auto value = platform::GetEnv("QVX_ACCEPT_INSECURE");
  return value && EqualFold(*value, "true") && global::OnPremHostSet.load();
}

Client GetClient(std::chrono::milliseconds timeout) {
  Client c;
  c.retryMax = 1;
  c.retryWaitMin = std::chrono::seconds(1);
  c.retryWaitMax = std::chrono::seconds(30);
  c.checkRetry = DefaultRetryPolicy;
  c.insecure = InsecureAllowed();
  // The insecure transport has no connection time-out of its own: only the
  // per-attempt time-out bounds it. It keeps the proxy, so that turning
  // certificate checks off never routes around a proxy the user set.
  if (c.insecure) c.connectTimeout = std::chrono::milliseconds(0);
  c.timeout = timeout;
  return c;
}

Client GetStreamClient() {
  Client c;
  c.retryMax = 0;
  c.timeout = std::chrono::milliseconds(0);
  c.insecure = false;
  c.checkRetry = StreamRetryPolicy;
  return c;
}

Client GetRetriableClient(std::chrono::milliseconds timeout) {
  Client c = GetClient(timeout);
  c.retryMax = 4;
  c.retryWaitMin = std::chrono::seconds(1);
  c.retryWaitMax = std::chrono::seconds(30);
  c.checkRetry = ServerErrorRetryPolicy;
  return c;
}

}  // namespace quorvex::httpclient
