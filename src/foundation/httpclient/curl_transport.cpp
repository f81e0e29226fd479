#include "foundation/httpclient/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <limits>

#include "foundation/httpclient/url.h"
#include "platform/network.h"
#include "platform/tls_peer.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::httpclient::detail {

using support::ToLower;
namespace {

// libcurl's global set-up must run once, before any handle exists, and is
// not thread-safe itself.
void EnsureCurlGlobal() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};

class SList {
 public:
  SList() = default;
  SList(const SList&) = delete;
  SList& operator=(const SList&) = delete;
  ~SList() { curl_slist_free_all(list_); }
  bool Append(const std::string& line) {
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (!next) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

bool ValidToken(std::string_view s) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
  });
}

bool ValidHeaderValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// "64 MiB", or the bytes when the cap is not whole mebibytes.
std::string FormatByteCap(int64_t bytes) {
  if (bytes > 0 && bytes % (int64_t{1} << 20) == 0) return support::Sprintf("%d MiB", bytes >> 20);
  return support::Sprintf("%d bytes", bytes);
}

support::error Permanent(std::string text) {
  return TransportError{std::move(text), true};
}
support::error Transient(std::string text) {
  return TransportError{std::move(text), false};
}

bool IsPermanent(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_BAD_FUNCTION_ARGUMENT: return true;
    default: return false;
  }
}

// Sets the options of one transfer and keeps the first that curl refuses.
struct SetOptions {
  CURL* easy;
  CURLcode failed = CURLE_OK;
  const char* failedName = "";
  template <class T>
  void Set(CURLoption option, const char* name, T value) {
    if (failed != CURLE_OK) return;
    if (CURLcode code = curl_easy_setopt(easy, option, value); code != CURLE_OK) {
      failed = code;
      failedName = name;
    }
  }
};

// HTTP/2 over TLS where this libcurl speaks it, HTTP/1.1 where it was built
// without (the Windows build's): there the library refuses the HTTP/2 setting,
// which would end every call before it is sent.
long HttpVersion() {
  static const long version = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2) != 0
                                  ? static_cast<long>(CURL_HTTP_VERSION_2TLS)
                                  : static_cast<long>(CURL_HTTP_VERSION_1_1);
  return version;
}

// The statuses whose Location is followed.
bool IsFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool HasHeader(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return support::EqualFold(h.first, name); });
}

// A body kept in memory, in blocks that are never copied while it grows: a
// string that doubled as it grew would hold twice the cap for a moment
// before the cap could refuse the answer.
class BodyBlocks {
 public:
  // The length the answer announced, when it did: one block holds it all.
  void Expect(int64_t announced) {
    if (blocks_.empty() && announced > 0) blocks_.emplace_back().reserve(static_cast<size_t>(announced));
  }
  void Append(std::string_view data) {
    while (!data.empty()) {
      if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
        blocks_.emplace_back().reserve(kBlockBytes);
      }
      std::string& block = blocks_.back();
      const size_t n = std::min(data.size(), block.capacity() - block.size());
      block.append(data.substr(0, n));
      data.remove_prefix(n);
    }
  }
  // The whole body; the blocks are given up.
  std::string Take() {
    if (blocks_.size() == 1) return std::move(blocks_.front());
    std::string out;
    size_t total = 0;
    for (const auto& b : blocks_) total += b.size();
    out.reserve(total);
    for (auto& b : blocks_) {
      out += b;
      std::string().swap(b);
    }
    return out;
  }

 private:
  static constexpr size_t kBlockBytes = size_t{1} << 20;
  std::vector<std::string> blocks_;
};

// What the callbacks of one transfer write into.
struct TransferState {
  const Request* req = nullptr;
  const std::function<bool(int)>* deliverBody = nullptr;
  Response resp;
  std::string statusLine;
  bool sinkChecked = false;
  bool toSink = false;
  bool bodyDelivered = false;
  bool sinkRefused = false;
  bool noBody = false;      // a HEAD: a Content-Length announces no body
  int64_t headerBytes = 0;  // of every header line so far
  bool tooLarge = false;    // the answer passed a cap and was cut off
  int64_t announced = -1;   // the Content-Length that was refused, if that was why
  BodyBlocks body;          // the body kept in memory, Response::body once whole
  int64_t buffered = 0;     // its length
  std::atomic<bool> canceled{false};
  // The server's certificate, checked before the request goes out.
  CURL* easy = nullptr;
  bool verifyPeer = true;
  bool tls = false;  // an https URL
  std::string host;
  support::error peerRefused;
  // The connection stood and the request began to go out on it.
  bool written = false;
  // An http or https proxy that gets the request itself (an http URL), whose
  // own answers (a 407, a 5xx marked with Proxy-Status) are told apart from
  // the service's.
  bool plainProxy = false;
};

int StatusFromLine(const std::string& line) {
  // "HTTP/1.1 200 OK" or "HTTP/2 200"
  auto space = line.find(' ');
  if (space == std::string::npos) return 0;
  int code = 0;
  for (size_t i = space + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// The Content-Length of the headers so far, or -1 when none reads as a
// length.
int64_t AnnouncedLength(const Headers& headers) {
  for (const auto& [k, v] : headers) {
    if (!support::EqualFold(k, "Content-Length")) continue;
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
    // More digits than any length we could hold is more than any cap.
    return v.size() > 18 ? std::numeric_limits<int64_t>::max() : std::stoll(v);
  }
  return -1;
}

// True when the answer is the proxy's own rather than the service's: a 407
// (a server behind the proxy has no reason to send one), or a 5xx that the
// proxy marks as its own with a Proxy-Status header.
bool IsProxyAnswer(bool plainProxy, int status, const Headers& headers) {
  return plainProxy && (status == 407 || (status >= 500 && HasHeader(headers, "Proxy-Status")));
}

// True when the body of the answer whose headers just ended would be kept in
// memory rather than passed to the request's sink.
bool BodyIsBuffered(const TransferState& st, int status) {
  if (!st.req->bodySink || IsProxyAnswer(st.plainProxy, status, st.resp.headers)) return true;
  bool followed = IsFollowedRedirect(status) && HasHeader(st.resp.headers, "Location");
  return followed || !(*st.deliverBody)(status);
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<TransferState*>(user);
  size_t n = size * count;
  st->headerBytes += static_cast<int64_t>(n);
  if (st->headerBytes > kMaxHeaderBytes) {
    st->tooLarge = true;
    return 0;
  }
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) {
    // The end of one answer's headers: a body announced past the cap is
    // refused before a byte of it is read.
    int status = StatusFromLine(st->statusLine);
    if (status >= 200 && !st->noBody && BodyIsBuffered(*st, status)) {
      int64_t announced = AnnouncedLength(st->resp.headers);
      if (announced > st->req->maxAnswerBytes) {
        st->tooLarge = true;
        st->announced = announced;
        return 0;
      }
      st->body.Expect(announced);
    }
    return n;
  }
  if (line.starts_with("HTTP/")) {
    // A new answer (after a redirect, an interim 1xx or a proxy's CONNECT
    // reply): only the last one counts.
    st->statusLine = line;
    st->resp.headers.clear();
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string::npos) return n;
  std::string name = line.substr(0, colon);
  size_t v = line.find_first_not_of(" \t", colon + 1);
  std::string value = v == std::string::npos ? std::string() : line.substr(v);
  st->resp.headers.emplace_back(std::move(name), std::move(value));
  return n;
}

// Called once the connection (and its TLS session) stands, before anything is
// sent on it. Where the TLS library leaves the certificate to the system
// (Schannel), the system's verdict is asked here, so that no request, and no
// credential, ever travels over a connection to an unverified peer.
int OnConnected(void* user, char*, char*, int, int) {
  auto* st = static_cast<TransferState*>(user);
  if (!st->verifyPeer || !st->tls) {
    st->written = true;
    return CURL_PREREQFUNC_OK;
  }
  const curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(st->easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
      session->backend != CURLSSLBACKEND_SCHANNEL) {
    st->written = true;
    return CURL_PREREQFUNC_OK;
  }
  st->peerRefused = platform::CheckSchannelPeer(session->internals, st->host);
  if (st->peerRefused) return CURL_PREREQFUNC_ABORT;
  st->written = true;
  return CURL_PREREQFUNC_OK;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<TransferState*>(user);
  size_t n = size * count;
  if (!st->sinkChecked) {
    st->sinkChecked = true;
    int status = StatusFromLine(st->statusLine);
    // The body of a redirect that will be followed is not the answer.
    bool followed = IsFollowedRedirect(status) && HasHeader(st->resp.headers, "Location");
    st->toSink = st->req->bodySink && !followed && !IsProxyAnswer(st->plainProxy, status, st->resp.headers) &&
                 (*st->deliverBody)(status);
    if (st->toSink && st->req->onBodyStart) st->req->onBodyStart(status, st->resp.headers);
  }
  if (st->toSink) {
    if (n == 0) return 0;
    st->bodyDelivered = true;
    if (!st->req->bodySink(std::string_view(data, n))) {
      st->sinkRefused = true;
      return 0;
    }
    return n;
  }
  if (st->buffered + static_cast<int64_t>(n) > st->req->maxAnswerBytes) {
    st->tooLarge = true;
    return 0;
  }
  st->buffered += static_cast<int64_t>(n);
  st->body.Append(std::string_view(data, n));
  return n;
}

// Feeds a streamed request body to curl.
struct BodyFeed {
  BodySource* source = nullptr;
  support::error err;
};

size_t OnRead(char* buf, size_t size, size_t count, void* user) {
  auto* feed = static_cast<BodyFeed*>(user);
  auto got = feed->source->Read(buf, size * count);
  if (!got.ok()) {
    feed->err = got.err();
    return CURL_READFUNC_ABORT;
  }
  return *got;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* st = static_cast<TransferState*>(user);
  return st->canceled.load() || st->req->ctx.Done() ? 1 : 0;
}

}  // namespace

struct TransferHandle {
  // curl's text of a failed transfer: it lives as long as the handle that
  // writes it, whatever frame set it (first, so that it goes last).
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<CURLM, MultiDeleter> multi;
};

namespace {
constexpr size_t kMaxIdleHandles = 100;
}  // namespace

HandlePool::HandlePool() = default;
HandlePool::~HandlePool() = default;

std::unique_ptr<TransferHandle> HandlePool::Take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      auto h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
  }
  EnsureCurlGlobal();
  auto owned = std::make_unique<TransferHandle>();
  owned->easy.reset(curl_easy_init());
  owned->multi.reset(curl_multi_init());
  if (!owned->easy || !owned->multi) return nullptr;
  return owned;
}

void HandlePool::Give(std::unique_ptr<TransferHandle> handle) {
  if (!handle) return;
  // Every option back to its default: the pointers the last transfer set
  // (into its caller's frame) go, its connections stay.
  curl_easy_reset(handle->easy.get());
  std::lock_guard lock(mu_);
  if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(handle));
}

std::string StatusReason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

namespace {

// Headers that carry the account's or a session's credentials: they never
// travel to another origin than the one the caller addressed.
bool IsCredentialHeader(std::string_view name) {
  return support::EqualFold(name, "Authorization") || support::EqualFold(name, "Cookie") ||
         support::EqualFold(name, "Cookie2") || support::EqualFold(name, "Www-Authenticate");
}

// Same scheme, host and port: credentials may go along.
bool SameOrigin(const std::string& a, const std::string& b) {
  auto ua = ParseURL(a);
  auto ub = ParseURL(b);
  if (!ua.ok() || !ub.ok()) return false;
  return ua->scheme == ub->scheme && ToLower(ua->Hostname()) == ToLower(ub->Hostname()) &&
         ua->EffectivePort() == ub->EffectivePort();
}

// One request of an attempt: the caller's request or a redirect of it.
struct Hop {
  std::string method;
  std::string url;
  bool withBody = true;    // send the request's body
  bool sameOrigin = true;  // credentials go along
};

struct HopResult {
  AttemptResult result;
  std::string redirectTo;  // absolute target of a redirect to follow, else ""
};

// The hop's URL and method, checked before anything is set up.
support::error CheckHop(const Hop& hop) {
  auto parsed = ParseURL(hop.url);
  if (!parsed.ok()) return Permanent(parsed.err().Error());
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return Permanent(support::Sprintf("unsupported protocol scheme %q", parsed->scheme));
  }
  if (!ValidToken(hop.method)) return Permanent(support::Sprintf("invalid method %q", hop.method));
  return nullptr;
}

// The request's headers as curl takes them; credentials stay behind on a hop
// to another origin.
support::error BuildHeaders(const Request& req, const Hop& hop, SList& headerList) {
  bool hasContentType = false;
  for (const auto& [name, value] : req.headers) {
    if (!ValidToken(name)) return Permanent(support::Sprintf("invalid header field name %q", name));
    if (!ValidHeaderValue(value)) return Permanent(support::Sprintf("invalid header field value for %q", name));
    if (!hop.sameOrigin && IsCredentialHeader(name)) continue;
    if (ToLower(name) == "content-type") hasContentType = true;
    // "Name;" is curl's way of sending a header with an empty value.
    headerList.Append(value.empty() ? name + ";" : name + ": " + value);
  }
  // No form Content-Type of curl's own on posted bodies, and no waiting for
  // "100 Continue" on large ones.
  if (!hasContentType) headerList.Append("Content-Type:");
  headerList.Append("Expect:");
  return nullptr;
}

// The state the callbacks of the hop's transfer start from.
void StartState(TransferState& st, const Request& req, const Hop& hop, const AttemptSettings& settings,
                const std::function<bool(int status)>& deliverBody, CURL* easy) {
  st.req = &req;
  st.deliverBody = &deliverBody;
  st.easy = easy;
  st.noBody = hop.method == "HEAD";
  st.verifyPeer = !settings.insecure;
  if (auto parsed = ParseURL(hop.url); parsed.ok()) {
    st.host = parsed->Hostname();
    st.tls = ToLower(parsed->scheme) == "https";
  }
}

// The URL, the protocols, the connection's keep-alive, the time-outs, the
// certificate checks and the proxy.
void SetConnectionOptions(SetOptions& opts, const Hop& hop, const AttemptSettings& settings,
                          std::chrono::milliseconds timeout, const std::string& proxy) {
  opts.Set(CURLOPT_URL, "CURLOPT_URL", hop.url.c_str());
  opts.Set(CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", 1L);
  opts.Set(CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "http,https");
  // Redirects are followed by PerformAttempt, so that each one gets the
  // method, body and credentials it should.
  opts.Set(CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", 0L);
  opts.Set(CURLOPT_HTTP_VERSION, "CURLOPT_HTTP_VERSION", HttpVersion());
  opts.Set(CURLOPT_ACCEPT_ENCODING, "CURLOPT_ACCEPT_ENCODING", "");
  opts.Set(CURLOPT_TCP_KEEPALIVE, "CURLOPT_TCP_KEEPALIVE", 1L);
  opts.Set(CURLOPT_TCP_KEEPIDLE, "CURLOPT_TCP_KEEPIDLE", 30L);
  opts.Set(CURLOPT_TCP_KEEPINTVL, "CURLOPT_TCP_KEEPINTVL", 30L);
  opts.Set(CURLOPT_MAXAGE_CONN, "CURLOPT_MAXAGE_CONN", 90L);
  opts.Set(CURLOPT_CONNECTTIMEOUT_MS, "CURLOPT_CONNECTTIMEOUT_MS", static_cast<long>(settings.connectTimeout.count()));
  // The per-attempt time-out is the only limit on a slow answer: a service
  // that takes long to answer is waited for, not asked twice.
  opts.Set(CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS", static_cast<long>(timeout.count()));
  opts.Set(CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", settings.insecure ? 0L : 1L);
  opts.Set(CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", settings.insecure ? 0L : 2L);
  // The proxy is decided by us (ProxyForURL), never by curl's own reading of
  // the environment: "" means a direct connection.
  opts.Set(CURLOPT_PROXY, "CURLOPT_PROXY", proxy.c_str());
  opts.Set(CURLOPT_NOPROXY, "CURLOPT_NOPROXY", "");
}

// The method and the body the hop sends: a streamed body is read through
// `feed`, which must outlive the transfer. Fails only when a streamed body
// cannot be read from its start again.
support::error SetMethodAndBody(SetOptions& opts, const Request& req, const Hop& hop, BodyFeed& feed) {
  const std::string& body = req.body;
  const bool sendBody = hop.withBody;
  if (sendBody && req.bodySource && hop.method != "HEAD") {
    if (auto err = req.bodySource->Rewind()) {
      return Permanent(support::Sprintf("%s %q: %s", req.method, RedactURL(hop.url), err.Error()));
    }
    feed.source = req.bodySource;
    opts.Set(CURLOPT_UPLOAD, "CURLOPT_UPLOAD", 1L);
    opts.Set(CURLOPT_READFUNCTION, "CURLOPT_READFUNCTION", OnRead);
    opts.Set(CURLOPT_READDATA, "CURLOPT_READDATA", &feed);
    opts.Set(CURLOPT_INFILESIZE_LARGE, "CURLOPT_INFILESIZE_LARGE", static_cast<curl_off_t>(req.bodySource->Length()));
    // An upload is a PUT to curl; any other method is named explicitly.
    if (hop.method != "PUT") opts.Set(CURLOPT_CUSTOMREQUEST, "CURLOPT_CUSTOMREQUEST", hop.method.c_str());
  } else if (hop.method == "HEAD") {
    opts.Set(CURLOPT_NOBODY, "CURLOPT_NOBODY", 1L);
  } else if (sendBody && (!body.empty() || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH")) {
    opts.Set(CURLOPT_POSTFIELDSIZE_LARGE, "CURLOPT_POSTFIELDSIZE_LARGE", static_cast<curl_off_t>(body.size()));
    opts.Set(CURLOPT_POSTFIELDS, "CURLOPT_POSTFIELDS", body.data());
    // A body makes curl send POST; any other method (a GET with a body
    // included) is named explicitly.
    if (hop.method != "POST") opts.Set(CURLOPT_CUSTOMREQUEST, "CURLOPT_CUSTOMREQUEST", hop.method.c_str());
  } else if (hop.method == "GET") {
    opts.Set(CURLOPT_HTTPGET, "CURLOPT_HTTPGET", 1L);
  } else {
    opts.Set(CURLOPT_CUSTOMREQUEST, "CURLOPT_CUSTOMREQUEST", hop.method.c_str());
  }
  return nullptr;
}

// The headers, the credentials (to the caller's origin only) and the
// callbacks that fill `st`; curl's error text goes to `errbuf`.
void SetHeadersAndCallbacks(SetOptions& opts, const Request& req, const Hop& hop, const SList& headerList,
                            TransferState& st, char* errbuf) {
  opts.Set(CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", headerList.get());

  if (req.basicAuth && hop.sameOrigin) {
    opts.Set(CURLOPT_HTTPAUTH, "CURLOPT_HTTPAUTH", static_cast<long>(CURLAUTH_BASIC));
    opts.Set(CURLOPT_USERNAME, "CURLOPT_USERNAME", req.basicAuth->user.c_str());
    opts.Set(CURLOPT_PASSWORD, "CURLOPT_PASSWORD", req.basicAuth->password.c_str());
  }

  opts.Set(CURLOPT_HEADERFUNCTION, "CURLOPT_HEADERFUNCTION", OnHeader);
  opts.Set(CURLOPT_HEADERDATA, "CURLOPT_HEADERDATA", &st);
  opts.Set(CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", OnBody);
  opts.Set(CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", &st);
  opts.Set(CURLOPT_NOPROGRESS, "CURLOPT_NOPROGRESS", 0L);
  opts.Set(CURLOPT_XFERINFOFUNCTION, "CURLOPT_XFERINFOFUNCTION", OnProgress);
  opts.Set(CURLOPT_XFERINFODATA, "CURLOPT_XFERINFODATA", &st);
  opts.Set(CURLOPT_PREREQFUNCTION, "CURLOPT_PREREQFUNCTION", OnConnected);
  opts.Set(CURLOPT_PREREQDATA, "CURLOPT_PREREQDATA", &st);
  opts.Set(CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER", errbuf);
}

// How a transfer ended: curl's code, or cut short by the request's context.
struct TransferEnd {
  CURLcode code = CURLE_OK;
  bool canceled = false;
};

// Runs the transfer until it ends or the request's context ends.
TransferEnd RunTransfer(CURLM* multi, CURL* easy, const Request& req, TransferState& st) {
  TransferEnd end;
  curl_multi_add_handle(multi, easy);
  // Wakes the poll below at once when the context ends.
  auto registration = req.ctx.OnDone([&st, multi] {
    st.canceled.store(true);
    curl_multi_wakeup(multi);
  });
  int running = 1;
  while (true) {
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      end.code = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) end.code = msg->data.result;
      }
      break;
    }
    if (st.canceled.load() || req.ctx.Done()) {
      end.canceled = true;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  registration.Reset();
  curl_multi_remove_handle(multi, easy);
  return end;
}

// The error of an answer cut off at a cap: asking again would only fetch the
// same answer again, so it is permanent.
support::error TooLargeError(CURL* easy, const Request& req, const Hop& hop, const TransferState& st) {
  long answered = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answered);
  const std::string call = support::Sprintf("%s %q", req.method, RedactURL(hop.url));
  std::string what;
  if (st.headerBytes > kMaxHeaderBytes) {
    what = support::Sprintf("%s: the answer's headers are larger than the %s allowed", call,
                            FormatByteCap(kMaxHeaderBytes));
  } else if (st.announced >= 0) {
    what = support::Sprintf("%s: the answer announces %d bytes, more than the %s allowed", call, st.announced,
                            FormatByteCap(req.maxAnswerBytes));
  } else {
    what = support::Sprintf("%s: the answer is larger than the %s allowed", call, FormatByteCap(req.maxAnswerBytes));
  }
  return TransportError{
      .text = std::move(what), .permanent = true, .status = static_cast<int>(answered), .tooLarge = true};
}

// curl's reason for a failed transfer, every URL in it in its printable form
// (curl's texts quote URLs, a proxy's with its password).
std::string CurlReason(CURL* easy, CURLcode code, const char* errbuf) {
  std::string text = RedactURLsIn(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code)));
  if (code == CURLE_COULDNT_CONNECT) {
    // Callers tell a peer that is gone from one that cannot be reached by
    // the system's reason, which curl's own text leaves out.
    long osErrno = 0;
    if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK && osErrno != 0) {
      text += " (connect: " + platform::SocketErrorText(osErrno) + ")";
    }
  }
  return text;
}

// "60 s", or the milliseconds of a limit that is not whole seconds.
std::string FormatLimit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return support::Sprintf("%d s", static_cast<int64_t>(limit.count() / 1000));
  return support::Sprintf("%d ms", static_cast<int64_t>(limit.count()));
}

// How much of the answer's body came: "10 of 1000 bytes", or "10 bytes"
// when the answer announced no length.
std::string BodyReceived(CURL* easy) {
  curl_off_t got = 0;
  curl_off_t announced = -1;
  curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &got);
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced >= 0)
    return support::Sprintf("%d of %d bytes", static_cast<int64_t>(got), static_cast<int64_t>(announced));
  return support::Sprintf("%d bytes", static_cast<int64_t>(got));
}

// The error of a transfer curl ended with a failure, saying what came: an
// answer cut short is named with its status and how much of it arrived, a
// connection that stood but brought nothing within `limit` (the attempt's,
// 0: none) as that, and only a failure before the connection stood keeps
// curl's own account of it. `keepHandle` is set when the handle may serve
// another transfer.
support::error FailedTransferError(CURL* easy, const Request& req, const Hop& hop, const TransferState& st,
                                   CURLcode code, const char* errbuf, std::chrono::milliseconds limit,
                                   bool& keepHandle) {
  std::string text = CurlReason(easy, code, errbuf);
  if (st.sinkRefused) text = "body sink refused the data";
  const std::string call = support::Sprintf("%s %q", req.method, RedactURL(hop.url));
  const bool timedOut = code == CURLE_OPERATION_TIMEDOUT && limit.count() > 0 && st.written;

  long answered = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answered);
  if (answered > 0) {
    // The service answered and the answer did not arrive whole: whatever
    // the request did has been done; the status comes back with the error.
    keepHandle = false;
    const int status = static_cast<int>(answered);
    if (st.sinkRefused) {
      // The sink's own failure: taking the answer again would meet it again.
      return TransportError{.text = call + ": " + text, .permanent = true, .status = status, .written = true};
    }
    const std::string what =
        timedOut
            ? support::Sprintf("no whole answer within %s: the answer (status %d) had come to %s", FormatLimit(limit),
                               status, BodyReceived(easy))
            : support::Sprintf("the answer (status %d) was cut off after %s: %s", status, BodyReceived(easy), text);
    return TransportError{.text = call + ": " + what, .permanent = false, .status = status, .written = true};
  }
  if (timedOut) text = "no answer within " + FormatLimit(limit);
  keepHandle = true;
  return TransportError{.text = call + ": " + text, .permanent = IsPermanent(code), .written = st.written};
}

// A failure at `proxy`, for the hop's request. A 407 is remembered in
// `refusals` (when given): the proxy is not asked again.
support::error AtTheProxy(const Request& req, const Hop& hop, const Proxy& proxy, ProxyRefusals* refusals,
                          std::string summary, int status, bool permanent) {
  std::string advice;
  if (status == 407) {
    permanent = true;
    if (refusals) refusals->Add(proxy.url);
    const std::string scheme = proxy.url.substr(0, proxy.url.find("://"));
    advice = support::Sprintf(
        "%s the proxy's credentials in %s as %s://user:password@host:port, with any character of the user or "
        "password other than letters, digits and \"-._~\" percent-encoded (\"@\" as %%40, \":\" as %%3A).",
        proxy.hasUser ? "Check" : "Give", proxy.variable, scheme);
  }
  std::string text = support::Sprintf("%s %q: %s", req.method, RedactURL(hop.url), summary);
  if (!advice.empty()) text += ". " + advice;
  return ProxyFailure{.text = std::move(text),
                      .summary = std::move(summary),
                      .advice = std::move(advice),
                      .status = status,
                      .permanent = permanent};
}

// What a proxy that asks for credentials says of the ones it had.
std::string AsksForCredentials(const Proxy& proxy) {
  return proxy.hasUser ? "it refused the credentials given" : "it asks for credentials";
}

// The failure the proxy reported when a transfer through it failed (no
// connection to it, a tunnel it did not open), or nullptr when the failure
// was not the proxy's.
support::error ProxyTransferFailure(CURL* easy, const Request& req, const Hop& hop, const Proxy& proxy,
                                    ProxyRefusals* refusals, CURLcode code, const char* errbuf) {
  long connectCode = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (connectCode != 0 && (connectCode < 200 || connectCode > 299)) {
    const int status = static_cast<int>(connectCode);
    std::string statusText = std::to_string(status);
    if (const std::string reason = StatusReason(status); !reason.empty()) statusText += " " + reason;
    auto target = ParseURL(hop.url);
    const std::string what = status == 407 ? AsksForCredentials(proxy)
                                           : "it did not open the tunnel to " +
                                                 (target.ok() ? target->Hostname() + ":" + target->EffectivePort()
                                                              : std::string("the service"));
    // A tunnel refused for a reason of the proxy's (4xx) stays refused; a
    // gateway's failure (5xx) may pass.
    return AtTheProxy(req, hop, proxy, refusals,
                      support::Sprintf("status %s from the proxy %s: %s", statusText, proxy.Named(), what), status,
                      status < 500);
  }
  if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY) {
    return AtTheProxy(
        req, hop, proxy, refusals,
        support::Sprintf("no connection to the proxy %s: %s", proxy.Named(), CurlReason(easy, code, errbuf)), 0, false);
  }
  if (code == CURLE_PROXY) {
    return AtTheProxy(req, hop, proxy, refusals,
                      support::Sprintf("the proxy %s failed: %s", proxy.Named(), CurlReason(easy, code, errbuf)), 0,
                      false);
  }
  return nullptr;
}

// The failure an answer tells when the proxy gave it itself (see
// IsProxyAnswer), or nullptr for the service's answer.
support::error ProxyAnswerFailure(const Request& req, const Hop& hop, const Proxy& proxy, ProxyRefusals* refusals,
                                  bool plainProxy, const Response& resp) {
  if (!IsProxyAnswer(plainProxy, resp.status, resp.headers)) return nullptr;
  std::string summary = support::Sprintf("status %s from the proxy %s", resp.statusText, proxy.Named());
  if (resp.status == 407) summary += ": " + AsksForCredentials(proxy);
  return AtTheProxy(req, hop, proxy, refusals, std::move(summary), resp.status, false);
}

// Why a transfer brought no answer, or nullptr when it did. `keepHandle` is
// set when the handle may serve another transfer: never after a transfer
// stopped midway.
support::error TransferFailure(CURL* easy, const Request& req, const Hop& hop, const TransferState& st,
                               const BodyFeed& feed, TransferEnd end, const char* errbuf,
                               std::chrono::milliseconds limit, bool& keepHandle) {
  keepHandle = false;
  // A body that cannot be read is not cured by sending it again.
  if (feed.err) return Permanent(support::Sprintf("%s %q: %s", req.method, RedactURL(hop.url), feed.err.Error()));
  if (end.code == CURLE_ABORTED_BY_CALLBACK && st.peerRefused) {
    // Like a certificate the TLS library refused itself: no retry helps.
    return Permanent(support::Sprintf("%s %q: %s", req.method, RedactURL(hop.url), st.peerRefused.Error()));
  }
  // The connection, with the rest of the answer in it, goes.
  if (st.tooLarge) return TooLargeError(easy, req, hop, st);
  if (end.canceled || end.code == CURLE_ABORTED_BY_CALLBACK) {
    return req.ctx.Err() ? req.ctx.Err() : Transient("transfer aborted");
  }
  if (end.code != CURLE_OK) return FailedTransferError(easy, req, hop, st, end.code, errbuf, limit, keepHandle);
  return nullptr;
}

// The answer of a finished transfer into `out`, with the target of a
// redirect to follow. Fails when a redirect's Location cannot be read.
support::error CollectAnswer(CURL* easy, const Request& req, const Hop& hop, TransferState& st, HopResult& out) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  st.resp.status = static_cast<int>(status);
  if (IsFollowedRedirect(st.resp.status)) {
    // curl resolves the Location against the URL it came from.
    char* target = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target);
    bool hasLocation = HasHeader(st.resp.headers, "Location");
    if (hasLocation && !target) {
      std::string location;
      for (const auto& [k, v] : st.resp.headers) {
        if (support::EqualFold(k, "Location")) location = v;
      }
      return Transient(support::Sprintf("%s %q: failed to parse Location header %q", req.method, RedactURL(hop.url),
                                        RedactURL(location)));
    }
    if (hasLocation) out.redirectTo = target;
  }
  std::string reason;
  if (auto s1 = st.statusLine.find(' '); s1 != std::string::npos) {
    if (auto s2 = st.statusLine.find(' ', s1 + 1); s2 != std::string::npos) reason = st.statusLine.substr(s2 + 1);
  }
  // The reason phrase is the server's text and ends up in messages.
  reason = support::StripControlCharacters(reason);
  if (reason.empty()) reason = StatusReason(st.resp.status);
  st.resp.statusText = reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
  st.resp.url = hop.url;
  st.resp.body = st.body.Take();
  out.result.response = std::move(st.resp);
  return nullptr;
}

// One request on the wire. A handle goes back to the pool only when the
// transfer ended in a state that lets it serve the next one.
HopResult PerformHop(HandlePool& pool, const Request& req, const Hop& hop, const AttemptSettings& settings,
                     std::chrono::milliseconds timeout, const std::function<bool(int status)>& deliverBody) {
  HopResult out;
  AttemptResult& result = out.result;
  if (auto err = CheckHop(hop)) {
    result.err = err;
    return out;
  }
  SList headerList;
  if (auto err = BuildHeaders(req, hop, headerList)) {
    result.err = err;
    return out;
  }

  std::optional<Proxy> proxy;
  if (settings.proxyFor) {
    auto picked = settings.proxyFor(hop.url);
    if (!picked.ok()) {
      result.err = picked.err();
      return out;
    }
    proxy = std::move(*picked);
  }
  if (proxy && settings.refusals && settings.refusals->Has(proxy->url)) {
    result.err = AtTheProxy(req, hop, *proxy, nullptr,
                            support::Sprintf("the proxy %s asked for credentials (status 407) before: it is not asked "
                                             "again",
                                             proxy->Named()),
                            0, true);
    return out;
  }

  // What curl is pointed at (the callbacks' state, the body's feed, the
  // header list) is made before the handle and so outlives it: a handle that
  // is not given back is cleaned up while all of it still stands, and one
  // given back is reset first.
  TransferState st;
  BodyFeed feed;
  auto handle = pool.Take();
  if (!handle) {
    // libcurl fails to make one only when it cannot start at all (or is not
    // there, as its error text then says): a retry would meet the same.
    result.err =
        Permanent(support::Sprintf("failed to create a transfer handle: %s", curl_easy_strerror(CURLE_FAILED_INIT)));
    return out;
  }
  CURL* easy = handle->easy.get();
  StartState(st, req, hop, settings, deliverBody, easy);

  SetOptions opts{easy};
  SetConnectionOptions(opts, hop, settings, timeout, proxy ? proxy->url : std::string());
  st.plainProxy = proxy && !st.tls && (proxy->url.starts_with("http://") || proxy->url.starts_with("https://"));
  if (auto err = SetMethodAndBody(opts, req, hop, feed)) {
    result.err = err;
    pool.Give(std::move(handle));
    return out;
  }
  char* errbuf = handle->errbuf.data();
  errbuf[0] = '\0';
  SetHeadersAndCallbacks(opts, req, hop, headerList, st, errbuf);
  // An option curl refuses (a user name or URL too long for it) must not
  // leave the request to go out without it: credentials would be missing,
  // or worse, the last request's setting would stay.
  if (opts.failed) {
    result.err = Permanent(support::Sprintf("%s %q: cannot set up the request: %s: %s", req.method, RedactURL(hop.url),
                                            opts.failedName, curl_easy_strerror(opts.failed)));
    return out;
  }

  const TransferEnd end = RunTransfer(handle->multi.get(), easy, req, st);

  result.bodyDelivered = st.bodyDelivered;
  bool keepHandle = false;
  if (auto err = TransferFailure(easy, req, hop, st, feed, end, errbuf, settings.timeout, keepHandle)) {
    if (proxy && end.code != CURLE_OK && !end.canceled) {
      if (auto atProxy = ProxyTransferFailure(easy, req, hop, *proxy, settings.refusals, end.code, errbuf)) {
        err = atProxy;
      }
    }
    result.err = err;
    if (keepHandle) pool.Give(std::move(handle));
    return out;
  }
  result.err = CollectAnswer(easy, req, hop, st, out);
  if (!result.err && proxy && result.response) {
    // The proxy's own answer comes back with the failure it tells: never
    // taken, or decoded, as the service's.
    result.err = ProxyAnswerFailure(req, hop, *proxy, settings.refusals, st.plainProxy, *result.response);
  }
  pool.Give(std::move(handle));
  return out;
}

// Whether a 307 or 308 may send the request's body again, to `target`: a
// body (credentials, secrets, the job, a file with the job's resolved values)
// goes to no one the caller did not address. A pre-signed link's signature
// covers its host, so no real upload could complete elsewhere anyway.
support::error RefuseBodyElsewhere(const Request& req, const Hop& hop, int status, const std::string& target) {
  const bool carriesBody = hop.withBody && (!req.body.empty() || req.bodySource != nullptr);
  if (status != 307 && status != 308) return nullptr;
  if (!carriesBody || SameOrigin(req.url, target)) return nullptr;
  return TransportError{.text = support::Sprintf("%s %q: the answer (status %d) redirects to another origin, %s; the "
                                                 "request's body is not sent there",
                                                 req.method, RedactURL(hop.url), status, OriginOf(target)),
                        .permanent = true,
                        .redirectRefused = true};
}

// A 301, 302 or 303 turns the next request into a GET without a body (a HEAD
// stays a HEAD), as browsers and most clients do. Followed, such an answer
// would stand for the call's: a login, a job or a dispatch that was never
// made, or an upload whose body a captive portal's login page swallowed,
// would pass for done. Only a GET or HEAD without a body follows it.
support::error SeeOther(const Request& req, Hop& hop, int status, const std::string& target) {
  if (status != 301 && status != 302 && status != 303) return nullptr;
  const bool carriesBody = hop.withBody && (!req.body.empty() || req.bodySource != nullptr);
  const bool onlyReads = (hop.method == "GET" || hop.method == "HEAD") && !carriesBody;
  if (!onlyReads) {
    return TransportError{.text = support::Sprintf("%s %q: the answer (status %d) redirects to %s, where the request "
                                                   "would go as a GET without its body; it is not followed",
                                                   req.method, RedactURL(hop.url), status,
                                                   support::EscapeControlCharacters(RedactURL(target))),
                          .permanent = true,
                          .redirectRefused = true};
  }
  if (hop.method != "HEAD") hop.method = "GET";
  hop.withBody = false;
  return nullptr;
}

// Turns `hop` into the request to `target` that the answer `status`
// redirects to, or gives the error that ends the attempt there.
support::error FollowRedirect(const Request& req, const AttemptSettings& settings, int redirects, int status,
                              std::string target, Hop& hop) {
  if (redirects >= settings.maxRedirects) {
    return Permanent(
        support::Sprintf("%s %q: stopped after %d redirects", req.method, RedactURL(target), settings.maxRedirects));
  }
  if (req.ctx.Done()) return req.ctx.Err();
  QVX_TRY(RefuseBodyElsewhere(req, hop, status, target));
  QVX_TRY(SeeOther(req, hop, status, target));
  hop.sameOrigin = hop.sameOrigin && SameOrigin(req.url, target);
  hop.url = std::move(target);
  return nullptr;
}

}  // namespace

AttemptResult PerformAttempt(HandlePool& pool, const Request& req, const AttemptSettings& settings,
                             const std::function<bool(int status)>& deliverBody) {
  using Clock = std::chrono::steady_clock;
  const bool timed = settings.timeout.count() > 0;
  const auto deadline = Clock::now() + settings.timeout;

  Hop hop{req.method, req.url, true, true};
  bool delivered = false;
  for (int redirects = 0;; ++redirects) {
    std::chrono::milliseconds timeout{0};
    if (timed) {
      // The time-out bounds the whole attempt; a redirect gets what is left
      // of it (at least a moment, so that curl reports the time-out itself).
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      timeout = std::max(left, std::chrono::milliseconds(1));
    }
    HopResult hr = PerformHop(pool, req, hop, settings, timeout, deliverBody);
    delivered = delivered || hr.result.bodyDelivered;
    hr.result.bodyDelivered = delivered;
    if (hr.result.err || hr.redirectTo.empty()) return std::move(hr.result);
    const int status = hr.result.response->status;
    if (auto err = FollowRedirect(req, settings, redirects, status, std::move(hr.redirectTo), hop)) {
      return AttemptResult{.response = std::nullopt, .err = err, .bodyDelivered = delivered};
    }
  }
}

}  // namespace quorvex::httpclient::detail
