#include "tunnel/tunnelprobe/stream.h"

#include <curl/curl.h>

#include <array>
#include <random>

#include "foundation/httpclient/url.h"
#include "platform/tls_peer.h"
#include "support/encoding.h"
#include "support/format.h"
#include "support/start_thread.h"

namespace quorvex::tunnelprobe {

struct Stream::Curl {
  // curl's text of a failed step, kept as long as the handle that writes it:
  // a receive long after Dial returned writes here too. First, so that it
  // goes last.
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_socket_t socket = CURL_SOCKET_BAD;

  Curl() : easy(curl_easy_init()), multi(curl_multi_init()) {}
  Curl(const Curl&) = delete;
  Curl& operator=(const Curl&) = delete;
  ~Curl() {
    // Taking a connect-only handle out of its multi handle closes the
    // connection.
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

namespace {

// One wait of the stream's own loops, short enough that an ended context or
// a stop request is seen promptly.
constexpr std::chrono::milliseconds kTick{50};

std::chrono::milliseconds Until(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left < std::chrono::milliseconds(0)) left = std::chrono::milliseconds(0);
  return std::min(left, kTick);
}

support::error CurlError(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  // curl's own text quotes URLs, a proxy's with its password.
  if (detail != nullptr && detail[0] != '\0') text += ": " + httpclient::RedactURLsIn(detail);
  return support::New(text);
}

// Where the TLS library leaves the certificate to the system (Schannel), the
// system's verdict on the peer of an https connection, as every other
// connection of the program asks it; nil elsewhere. A plain http connection
// (the dev tunnel server's) has no peer to check: Schannel reports no session
// for it, which is no verdict.
support::error CheckPeer(CURL* easy, const std::string& url) {
  const curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || session == nullptr ||
      session->backend != CURLSSLBACKEND_SCHANNEL) {
    return nullptr;
  }
  QVX_TRY_ASSIGN(const auto parsed, httpclient::ParseURL(url));
  if (parsed.scheme != "https") return nullptr;
  return platform::CheckSchannelPeer(session->internals, parsed.Hostname());
}

}  // namespace

Stream::Stream(std::unique_ptr<Curl> curl, support::Context ctx) : curl_(std::move(curl)), ctx_(std::move(ctx)) {}

Stream::~Stream() {
  stop_ = true;
  onDone_.Reset();
  if (bridge_.joinable()) bridge_.join();
}

support::Result<std::unique_ptr<Stream>> Dial(const DialSpec& spec) {
  auto curl = std::make_unique<Stream::Curl>();
  if (curl->easy == nullptr || curl->multi == nullptr) {
    return support::Errorf("unable to start a connection: %s", curl_easy_strerror(CURLE_FAILED_INIT));
  }
  CURL* easy = curl->easy;
  curl_easy_setopt(easy, CURLOPT_URL, spec.url.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(spec.connectTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, curl->errbuf.data());
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty proxy also keeps curl from reading the proxy variables itself,
  // and an empty exception list keeps it from reading NO_PROXY: the caller
  // has already decided (NO_PROXY included, where it applies).
  curl_easy_setopt(easy, CURLOPT_PROXY, spec.proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (!spec.proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
    if (!spec.proxyUser.empty()) {
      curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, spec.proxyUser.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, spec.proxyPassword.c_str());
    }
  }
  if (curl_multi_add_handle(curl->multi, easy) != CURLM_OK) return support::New("unable to start a connection");

  CURLcode result = CURLE_OK;
  bool done = false;
  {
    CURLM* multi = curl->multi;
    auto wake = spec.ctx.OnDone([multi] { curl_multi_wakeup(multi); });
    while (!done) {
      if (spec.ctx.Done()) return spec.ctx.Err();
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) return support::New("connection failed");
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          done = true;
        }
      }
      if (!done) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
  if (result != CURLE_OK) return CurlError(result, curl->errbuf.data());
  curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &curl->socket);
  if (curl->socket == CURL_SOCKET_BAD) return support::New("the connection closed");
  QVX_TRY(CheckPeer(easy, spec.url));
  return std::unique_ptr<Stream>(new Stream(std::move(curl), spec.ctx));
}

support::error Stream::SendAll(std::string_view data, std::chrono::steady_clock::time_point deadline) {
  while (!data.empty()) {
    if (ctx_.Done()) return ctx_.Err();
    if (std::chrono::steady_clock::now() >= deadline) return support::New("timed out sending");
    size_t sent = 0;
    const CURLcode rc = curl_easy_send(curl_->easy, data.data(), data.size(), &sent);
    if (rc == CURLE_OK) {
      data.remove_prefix(sent);
      continue;
    }
    if (rc != CURLE_AGAIN) return CurlError(rc, nullptr);
    platform::SocketWait wait{.id = static_cast<platform::SocketID>(curl_->socket), .wantWrite = true};
    QVX_TRY(platform::WaitSockets({&wait, 1}, Until(deadline)));
  }
  return nullptr;
}

support::Result<std::string> Stream::ReadUntil(std::string_view end, size_t limit,
                                               std::chrono::steady_clock::time_point deadline) {
  std::string got;
  std::array<char, 4096> buf;
  while (got.find(end) == std::string::npos) {
    if (ctx_.Done()) return ctx_.Err();
    if (got.size() >= limit) return support::New("the answer is too long");
    if (std::chrono::steady_clock::now() >= deadline) return support::New("timed out waiting for the answer");
    size_t n = 0;
    const CURLcode rc = curl_easy_recv(curl_->easy, buf.data(), std::min(buf.size(), limit - got.size()), &n);
    if (rc == CURLE_OK) {
      if (n == 0) return support::New("the server closed the connection");
      got.append(buf.data(), n);
      continue;
    }
    if (rc != CURLE_AGAIN) return CurlError(rc, nullptr);
    platform::SocketWait wait{.id = static_cast<platform::SocketID>(curl_->socket), .wantRead = true};
    QVX_TRY(platform::WaitSockets({&wait, 1}, Until(deadline)));
  }
  return got;
}

support::Result<platform::StreamSocket> Stream::Bridge() {
  QVX_TRY_ASSIGN(auto pair, platform::StreamSocketPair());
  QVX_TRY(pair.second.SetNonBlocking());
  QVX_TRY_ASSIGN(bridge_, support::StartThread([this, end = std::move(pair.second),
                                                toSSH = std::exchange(read_, std::string())]() mutable {
                   Pump(std::move(end), std::move(toSSH));
                 }));
  onDone_ = ctx_.OnDone([this] { stop_ = true; });
  return std::move(pair.first);
}

// Copies bytes both ways until either side closes or fails, or the stream is
// stopped; then closes its end, which libssh sees as the connection's end.
void Stream::Pump(platform::StreamSocket end, std::string toSSH) {
  constexpr size_t kChunk = 16 * 1024;
  std::array<char, kChunk> buf;
  std::string toServer;
  bool serverClosed = false;
  while (!stop_) {
    // Everything curl holds is read before waiting: a TLS layer may keep
    // decrypted bytes that the socket no longer signals.
    while (toSSH.size() < kChunk && !serverClosed) {
      size_t n = 0;
      const CURLcode rc = curl_easy_recv(curl_->easy, buf.data(), buf.size(), &n);
      if (rc == CURLE_AGAIN) break;
      if (rc != CURLE_OK || n == 0) {
        serverClosed = true;
        break;
      }
      toSSH.append(buf.data(), n);
    }
    if (!toSSH.empty()) {
      auto sent = end.Send(toSSH.data(), toSSH.size());
      if (!sent.ok()) return;
      toSSH.erase(0, *sent);
    }
    if (serverClosed && toSSH.empty()) return;
    if (toServer.empty()) {
      bool wouldBlock = false;
      auto got = end.Receive(buf.data(), buf.size(), wouldBlock);
      if (!got.ok() || (*got == 0 && !wouldBlock)) return;
      toServer.assign(buf.data(), *got);
    }
    if (!toServer.empty()) {
      size_t sent = 0;
      const CURLcode rc = curl_easy_send(curl_->easy, toServer.data(), toServer.size(), &sent);
      if (rc == CURLE_OK) {
        toServer.erase(0, sent);
      } else if (rc != CURLE_AGAIN) {
        return;
      }
    }
    platform::SocketWait waits[2] = {
        {.id = end.id(), .wantRead = toServer.empty(), .wantWrite = !toSSH.empty()},
        {.id = static_cast<platform::SocketID>(curl_->socket),
         .wantRead = toSSH.size() < kChunk && !serverClosed,
         .wantWrite = !toServer.empty()},
    };
    if (!platform::WaitSockets(waits, kTick).ok()) return;
  }
}

support::error UpgradeWebSocket(Stream& stream, const std::string& hostPort, const std::string& path,
                                std::chrono::steady_clock::time_point deadline) {
  std::random_device random;
  std::string nonce;
  for (int i = 0; i < 16; ++i) nonce += static_cast<char>(random() & 0xff);
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: " + hostPort +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + support::Base64Encode(nonce) +
      "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  QVX_TRY(stream.SendAll(request, deadline));
  constexpr std::string_view kEnd = "\r\n\r\n";
  QVX_TRY_ASSIGN(auto answer, stream.ReadUntil(kEnd, 16 * 1024, deadline));
  const size_t headEnd = answer.find(kEnd) + kEnd.size();
  const std::string statusLine = answer.substr(0, answer.find("\r\n"));
  // "HTTP/1.1 101 Switching Protocols"
  const size_t blank = statusLine.find(' ');
  if (blank == std::string::npos || statusLine.compare(blank + 1, 3, "101") != 0 ||
      (statusLine.size() > blank + 4 && statusLine[blank + 4] != ' ')) {
    return support::Errorf("bad handshake: %s", statusLine);
  }
  stream.KeepRead(answer.substr(headEnd));
  return nullptr;
}

}  // namespace quorvex::tunnelprobe
