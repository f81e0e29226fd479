#include "foundation/httpclient/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "foundation/httpclient/url.h"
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

support::error Permanent(std::string text) { return TransportError{std::move(text), true}; }
support::error Transient(std::string text) { return TransportError{std::move(text), false}; }

bool IsPermanent(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return true;
    default:
      return false;
  }
}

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
  std::atomic<bool> canceled{false};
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

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<TransferState*>(user);
  size_t n = size * count;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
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

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<TransferState*>(user);
  size_t n = size * count;
  if (!st->sinkChecked) {
    st->sinkChecked = true;
    st->toSink = st->req->bodySink && (*st->deliverBody)(StatusFromLine(st->statusLine));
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
  st->resp.body.append(data, n);
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* st = static_cast<TransferState*>(user);
  return st->canceled.load() || st->req->ctx.Done() ? 1 : 0;
}

}  // namespace

struct TransferHandle {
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
      curl_easy_reset(h->easy.get());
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

AttemptResult PerformAttempt(HandlePool& pool, const Request& req, const AttemptSettings& settings,
                             const std::function<bool(int status)>& deliverBody) {
  AttemptResult result;
  auto parsed = ParseURL(req.url);
  if (!parsed.ok()) {
    result.err = Permanent(parsed.err().Error());
    return result;
  }
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    result.err = Permanent(support::Sprintf("unsupported protocol scheme %q", parsed->scheme));
    return result;
  }
  if (!ValidToken(req.method)) {
    result.err = Permanent(support::Sprintf("invalid method %q", req.method));
    return result;
  }

  SList headerList;
  bool hasContentType = false;
  for (const auto& [name, value] : req.headers) {
    if (!ValidToken(name)) {
      result.err = Permanent(support::Sprintf("invalid header field name %q", name));
      return result;
    }
    if (!ValidHeaderValue(value)) {
      result.err = Permanent(support::Sprintf("invalid header field value for %q", name));
      return result;
    }
    if (ToLower(name) == "content-type") hasContentType = true;
    // "Name;" is curl's way of sending a header with an empty value.
    headerList.Append(value.empty() ? name + ";" : name + ": " + value);
  }
  // No form Content-Type of curl's own on posted bodies, and no waiting for
  // "100 Continue" on large ones.
  if (!hasContentType) headerList.Append("Content-Type:");
  headerList.Append("Expect:");

  auto handle = pool.Take();
  if (!handle) {
    result.err = Transient("failed to create a transfer handle");
    return result;
  }
  CURL* easy = handle->easy.get();
  CURLM* multi = handle->multi.get();

  TransferState st;
  st.req = &req;
  st.deliverBody = &deliverBody;

  curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, settings.insecure ? 0L : 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, settings.insecure ? 0L : 2L);
  // The proxy is decided by us (ProxyForURL), never by curl's own reading of
  // the environment: "" means a direct connection.
  curl_easy_setopt(easy, CURLOPT_PROXY, settings.proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");

  if (req.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
    // A body makes curl send POST; any other method (a GET with a body
    // included) is named explicitly.
    if (req.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.get());

  if (req.basicAuth) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(easy, CURLOPT_USERNAME, req.basicAuth->user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, req.basicAuth->password.c_str());
  }

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &st);

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode code = CURLE_OK;
  bool canceled = false;
  {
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
        code = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) code = msg->data.result;
        }
        break;
      }
      if (st.canceled.load() || req.ctx.Done()) {
        canceled = true;
        break;
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    registration.Reset();
    curl_multi_remove_handle(multi, easy);
  }

  if (canceled || code == CURLE_ABORTED_BY_CALLBACK) {
    result.err = req.ctx.Err() ? req.ctx.Err() : Transient("transfer aborted");
    result.bodyDelivered = st.bodyDelivered;
    // A handle stopped mid-transfer is not worth keeping.
    return result;
  }
  result.bodyDelivered = st.bodyDelivered;
  if (code != CURLE_OK) {
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    if (st.sinkRefused) text = "body sink refused the data";
    std::string what = support::Sprintf("%s %q: %s", req.method, RedactURL(req.url), text);
    result.err = IsPermanent(code) ? Permanent(what) : Transient(what);
    pool.Give(std::move(handle));
    return result;
  }

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  st.resp.status = static_cast<int>(status);
  std::string reason;
  if (auto s1 = st.statusLine.find(' '); s1 != std::string::npos) {
    if (auto s2 = st.statusLine.find(' ', s1 + 1); s2 != std::string::npos) reason = st.statusLine.substr(s2 + 1);
  }
  if (reason.empty()) reason = StatusReason(st.resp.status);
  st.resp.statusText = reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
  st.resp.url = effective ? std::string(effective) : req.url;
  result.response = std::move(st.resp);
  pool.Give(std::move(handle));
  return result;
}

}  // namespace quorvex::httpclient::detail
