// The HTTP clients of the program: every call to the service, to download
// hosts and to pre-signed storage links goes through a `Client` made by
// GetClient (one retry) or GetRetriableClient (four retries). A client sends
// one request per attempt over libcurl and applies its retry and wait policy
// between attempts. Bodies are held in memory, so every attempt sends the
// whole body again; a body too large for that (a file upload) is read from a
// BodySource as it is sent.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/httpclient/proxy.h"
#include "support/context.h"
#include "support/result.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::httpclient {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct BasicAuth {
  std::string user;
  std::string password;
};

// A request body read as it is sent. Every attempt, and every redirect that
// keeps the body, reads it again from the start.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The body's length in bytes; -1 when unknown, which sends it with chunked
  // transfer encoding.
  virtual int64_t Length() const = 0;
  // Goes back to the first byte.
  virtual support::error Rewind() = 0;
  // Up to `n` bytes into `buf`; 0 at the end. An error stops the transfer.
  virtual support::Result<size_t> Read(char* buf, size_t n) = 0;
};

// The most an answer's body may hold when the client keeps it in memory (in
// Response::body): a peer that announces more is refused before the body is
// read, and one that sends more is cut off once the total passes it. Bodies
// that go to a request's sink are the sink's to bound.
inline constexpr int64_t kMaxAnswerBytes = int64_t{64} << 20;
// The most the header lines of one answer may hold.
inline constexpr int64_t kMaxHeaderBytes = int64_t{1} << 20;

// One request. Redirects follow one rule for every request, a storage
// upload as much as a call to the service. A 307 or 308 asks for the same
// request at its Location: one with a body goes there only when that is the
// request's own origin (scheme, host and port); elsewhere the call fails
// naming the origin, and nothing is sent to it. A 301, 302 or 303 would turn
// the request into a GET: only a GET or HEAD without a body follows it, and
// any other request fails naming the target, since that GET's answer would
// stand for what was never done (an upload that stored nothing, a job that
// was never made).
struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // When set (not owned), the body is read from here instead of `body`.
  BodySource* bodySource = nullptr;
  // Sent only through the transport's authentication setting, and never to
  // another host that a redirect leads to.
  std::optional<BasicAuth> basicAuth;
  // False for a request that creates something (a job, a dispatch, a
  // project, a secret, a notification): it is sent again only when the
  // attempt before never reached the server (no connection, a name or TLS
  // failure). Once it was written, a missing answer ends the call, since the
  // server may have acted on it, and so does any answer, whatever its status
  // (a 5xx, a gateway's time-out): one the policy would have asked again for
  // ends the call with an AnsweredNotResent error.
  bool idempotent = true;
  support::Context ctx;
  // When set, the body of the answer that is returned goes here as it
  // arrives instead of into Response::body (a false return stops the
  // transfer with an error). Bodies of answers that are retried never reach
  // it; once a byte has reached it, a failed transfer is not retried unless
  // `restartBody` is set.
  std::function<bool(std::string_view)> bodySink;
  // When set, a transfer that failed after part of its body reached
  // `bodySink` (an answer cut short) is tried again as any failed transfer
  // is: this is called before that attempt, and the sink starts over, what
  // it had taken dropped. An error it returns ends the call.
  std::function<support::error()> restartBody;
  // When set, called with the answer's status and headers just before the
  // first byte of its body reaches `bodySink` (a sink that learns the
  // announced length, for one).
  std::function<void(int status, const Headers& headers)> onBodyStart;
  // The cap on a body kept in Response::body (kMaxAnswerBytes unless a call
  // needs more).
  int64_t maxAnswerBytes = kMaxAnswerBytes;
};

struct Response {
  int status = 0;
  std::string statusText;  // "503 Service Unavailable"
  Headers headers;         // of the final answer, in arrival order
  std::string body;
  std::string url;  // where the answer came from, after redirects

  // The first value of the header (name compared without regard to case), or
  // an empty text.
  std::string Header(std::string_view name) const;
};

// A failure of the transfer itself. `permanent` marks failures that another
// attempt cannot cure: a certificate that does not verify, an unsupported
// scheme, an invalid header, an option curl refuses, too many redirects. An
// answer larger than the request allows (`tooLarge`) is one of those: asking
// again would only fetch it again. An answer cut short after its status
// arrived (`status`, 0 when none came: a body that stops before its length,
// a connection reset, an answer not whole within the time allowed) is an
// answer that did not arrive, tried again as a missing one is; but the
// request has reached the server, so one that creates something is never
// sent again. `written` marks a failure after the connection stood and the
// request went out on it: the server may have acted on it.
struct TransportError {
  std::string text;
  bool permanent = false;
  int status = 0;
  bool tooLarge = false;
  bool written = false;
  // A redirect not followed: a 307 or 308 that asked for the body at another
  // origin, or a 301, 302 or 303 that would have turned a request with a body
  // (or other than a GET) into a GET.
  bool redirectRefused = false;
  std::string Error() const { return text; }
};

// True when `err` (or a cause it wraps) is a failure of the transfer that
// another attempt cannot cure (see TransportError::permanent and
// ProxyFailure::permanent), or a URL that does not parse (URLError).
bool IsPermanentFailure(const support::error& err);

// True when `err` (or a cause it wraps) is an answer refused for its size.
bool IsAnswerTooLarge(const support::error& err);

// True when `err` (or a cause it wraps) is a redirect that was not followed
// (see TransportError::redirectRefused): the caller names it to the user,
// since a service that answers so is one to distrust.
bool IsRefusedRedirect(const support::error& err);
// What the refused redirect was, as one text: the request, the answer's
// status, its target and why it was not followed; empty when `err` is no
// refused redirect.
std::string RefusedRedirect(const support::error& err);

// The answer that ended a request which creates something (see
// Request::idempotent) at once, where the retry policy would have asked
// again: the server, or a gateway before it, had the whole request and may
// have acted on it. `cause` is the policy's error (a ProxyFailure when the
// answer was the proxy's own).
struct AnsweredNotResent {
  std::string text;
  int status = 0;
  std::string statusText;  // "504 Gateway Timeout"
  support::error cause;
  std::string Error() const { return text; }
  const support::error& Unwrap() const { return cause; }
};

// The AnsweredNotResent that `err` is or wraps, or nullptr.
const AnsweredNotResent* AsAnsweredNotResent(const support::error& err);

// What a caller says of a request that creates something and was not sent
// again after it reached the server (RequestMayHaveActed): "The job request
// reached the service, which answered 504 Gateway Timeout: a job may have
// been created. It was not sent again." `request` names the request ("The
// job request"), `outcome` what may exist ("a job may have been created").
// An answer the proxy gave, or none at all, is told as such.
std::string NotSentAgain(const support::error& err, std::string_view request, std::string_view outcome);

// True when `err` (or an error it wraps) says that the request reached the
// server and no whole answer came back, or an answer ended it without
// another attempt (AnsweredNotResent): whatever it asked for may have been
// done.
bool RequestMayHaveActed(const support::error& err);
// The status of an answer that arrived and was cut off before its body
// ended (an unreadable answer, not an unreachable host); 0 for any other
// failure.
int CutOffStatus(const support::error& err);
// What came of a request whose connection stood but whose whole answer did
// not arrive (one cut short, none within the time allowed, none before the
// connection ended, one refused for its size), as the transfer tells it:
// "GET "<url>": the answer (status 200) was cut off after 10 of 1000 bytes:
// ...". Empty when no connection was made (the host could not be reached),
// and for every other failure.
std::string IncompleteAnswer(const support::error& err);

// An answer that the retry policy asked again for (a 5xx, a 429) and that
// was the last one when the attempts ran out: the server answered, so the
// network is not at fault. `statusText` is the client's own wording
// ("503 Service Unavailable"), never the server's.
struct UnwantedAnswer {
  std::string text;
  int status = 0;
  std::string statusText;
  std::string Error() const { return text; }
};

// The status of the UnwantedAnswer that `err` is or wraps; 0 when none.
int UnwantedStatus(const support::error& err);

// What the retry policy decides after one attempt.
struct RetryVerdict {
  bool retry = false;
  support::error err;  // the failure to report when no attempt is left
};

// Decides from the request's context, the answer (nullptr when none came)
// and the transfer's error whether to try again.
using RetryPolicy =
    std::function<RetryVerdict(const support::Context& ctx, const Response* resp, const support::error& err)>;

// The policy of a stream's client: only a 200 answer is the stream; any
// other answer, and every failed transfer, is a failure whose body never
// reaches the request's sink. With no attempt left, "retry" only keeps such
// a body from the sink.
RetryVerdict StreamRetryPolicy(const support::Context& ctx, const Response* resp, const support::error& err);

// Waits `wait`, ending early with the context's error when it ends first.
using Sleeper = std::function<support::error(std::chrono::milliseconds wait, const support::Context& ctx)>;

// The usual retry policy: stop on an ended context; retry transfer failures
// that are not permanent; retry 429, and status 0 or 500 and above except
// 501; else done.
RetryVerdict DefaultRetryPolicy(const support::Context& ctx, const Response* resp, const support::error& err);
// The retriable client's policy: an answer below 500 is returned as it came;
// anything else goes to DefaultRetryPolicy.
RetryVerdict ServerErrorRetryPolicy(const support::Context& ctx, const Response* resp, const support::error& err);

// The wait before attempt `attemptNum + 1` (attemptNum counts from 0): a 429
// or 503 answer's Retry-After (seconds or an HTTP date) when it gives one,
// else `min` doubled per attempt already made; never more than `max`.
std::chrono::milliseconds Backoff(std::chrono::milliseconds min, std::chrono::milliseconds max, int attemptNum,
                                  const Response* resp);

// Waits on the context (the default Sleeper).
support::error ContextSleep(std::chrono::milliseconds wait, const support::Context& ctx);

class Client {
 public:
  Client();

  int retryMax = 1;  // attempts = retryMax + 1
  std::chrono::milliseconds retryWaitMin{1000};
  std::chrono::milliseconds retryWaitMax{30000};
  std::chrono::milliseconds timeout{0};             // per attempt; 0: none
  std::chrono::milliseconds connectTimeout{30000};  // 0: none of its own
  RetryPolicy checkRetry = DefaultRetryPolicy;
  Sleeper sleep = ContextSleep;
  bool insecure = false;             // skip certificate checks
  EnvLookup env = ProcessEnv();      // where proxy settings are read
  lumber::Logger* logger = nullptr;  // gets a debug line before each retry
  // The proxies that asked for credentials: never asked again by this client
  // (nor by the others of its factory, which share the list).
  std::shared_ptr<ProxyRefusals> proxyRefusals = std::make_shared<ProxyRefusals>();

  // Sends the request, retrying as the policy says, and returns the answer
  // the policy accepts whatever its status. Each attempt follows redirects as
  // PerformAttempt does; too many end the call without a retry. Credentials
  // stay with the origin of `req.url`. When the attempts run out the error
  // names the request (URL redacted) and the attempts, and wraps the last
  // cause. A context that ends during a wait returns the context's error.
  support::Result<Response> Do(const Request& req) const;

 private:
  struct Pool;
  std::shared_ptr<Pool> pool_;  // idle transfer handles, kept for their connections
};

// A client with the default settings and policy and `timeout` per attempt.
// Certificate checks are off only when the insecure switch is on and an
// on-premises host is set; such a client has no connection time-out apart
// from `timeout`.
Client GetClient(std::chrono::milliseconds timeout);
// The same with more retries and ServerErrorRetryPolicy.
Client GetRetriableClient(std::chrono::milliseconds timeout);

// The client of a long-lived stream (server-sent events): one attempt, no
// time-out (only the connection has one), TCP keep-alive as every transfer
// has it so a dead peer is noticed, certificates checked whatever the
// insecure switch says, the proxies of every other client, and
// StreamRetryPolicy. The stream goes to the request's body sink; the owner
// decides when and how to open it again.
Client GetStreamClient();

// True when the insecure switch is on and allowed (see GetClient).
bool InsecureAllowed();

// Makes the clients of a component's calls. A component that sends requests
// takes one in its constructor: the command step hands over the standard
// clients, tests hand over clients that do not sleep between attempts.
class ClientFactory {
 public:
  virtual ~ClientFactory() = default;
  // A client as GetClient makes it.
  virtual Client OneRetryClient(std::chrono::milliseconds timeout) const = 0;
  // A client as GetRetriableClient makes it.
  virtual Client RetriableClient(std::chrono::milliseconds timeout) const = 0;
  // A client as GetStreamClient makes it.
  virtual Client StreamClient() const { return GetStreamClient(); }
};

// GetClient, GetRetriableClient and GetStreamClient, telling `logger` (when
// given) of each retry. Its clients share one list of the proxies that asked
// for credentials, so that a command asks such a proxy once.
class StandardClients final : public ClientFactory {
 public:
  explicit StandardClients(lumber::Logger* logger = nullptr) : logger_(logger) {}
  Client OneRetryClient(std::chrono::milliseconds timeout) const override {
    Client c = GetClient(timeout);
    c.logger = logger_;
    c.proxyRefusals = refusals_;
    return c;
  }
  Client RetriableClient(std::chrono::milliseconds timeout) const override {
    Client c = GetRetriableClient(timeout);
    c.logger = logger_;
    c.proxyRefusals = refusals_;
    return c;
  }
  Client StreamClient() const override {
    Client c = GetStreamClient();
    c.proxyRefusals = refusals_;
    return c;
  }

 private:
  lumber::Logger* logger_;
  std::shared_ptr<ProxyRefusals> refusals_ = std::make_shared<ProxyRefusals>();
};

}  // namespace quorvex::httpclient
