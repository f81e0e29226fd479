#include "common/http_test_server.h"

#include <httplib.h>

#include <algorithm>
#include <thread>

#include "common/wait_until.h"
#include "support/strings.h"

// The test server runs in Debian's build of the HTTP library, made without
// the race detector's instrumentation: the synchronisation it does inside is
// invisible to the detector, so its own memory traffic reads as races. Calls
// made from inside that library are not checked; all of ours still are.
// (Read only by the thread sanitizer's runtime; unused in other builds.)
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}

namespace quorvex::testing {

using support::EqualFold;

std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return EqualFold(h.first, name); });
}

struct TestServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  mutable std::mutex mu;
  std::vector<RecordedRequest> requests;
  TestHandler handler;
};

namespace {

std::unique_ptr<TestServer::Impl> Setup(std::unique_ptr<httplib::Server> server, TestHandler handler) {
  auto impl = std::make_unique<TestServer::Impl>();
  impl->server = std::move(server);
  impl->handler = std::move(handler);
  TestServer::Impl* self = impl.get();
  // One request per connection, so that stopping never waits on an idle
  // keep-alive connection of a client.
  impl->server->set_keep_alive_max_count(1);
  // Regular routes (not the pre-routing hook) so that bodies are read first.
  auto handle = [self](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    rec.path = req.path;
    if (auto q = req.target.find('?'); q != std::string::npos) rec.rawQuery = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    rec.body = req.body;
    {
      std::lock_guard lock(self->mu);
      self->requests.push_back(rec);
    }
    ScriptedAnswer answer = self->handler(rec);
    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k, v);
    res.set_content(answer.body, answer.contentType.c_str());
  };
  const std::string any = ".*";
  impl->server->Get(any, handle);
  impl->server->Post(any, handle);
  impl->server->Put(any, handle);
  impl->server->Patch(any, handle);
  impl->server->Delete(any, handle);
  impl->server->Options(any, handle);
  return impl;
}

}  // namespace

std::unique_ptr<TestServer> TestServer::Listen(std::unique_ptr<httplib::Server> server, bool tls, TestHandler handler) {
  auto s = std::make_unique<TestServer>();
  s->tls_ = tls;
  s->impl_ = Setup(std::move(server), std::move(handler));
  s->port_ = s->impl_->server->bind_to_any_port("127.0.0.1");
  if (s->port_ <= 0) return nullptr;
  httplib::Server* raw = s->impl_->server.get();
  s->impl_->thread = std::thread([raw] { raw->listen_after_bind(); });
  // stop() only reaches a server that is already listening.
  if (!WaitUntil([raw] { return raw->is_running(); })) return nullptr;
  return s;
}

std::unique_ptr<TestServer> TestServer::Start(TestHandler handler) {
  return Listen(std::make_unique<httplib::Server>(), false, std::move(handler));
}

std::unique_ptr<TestServer> TestServer::StartTLS(const std::string& certFile, const std::string& keyFile,
                                                 TestHandler handler) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  auto ssl = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
  if (!ssl->is_valid()) return nullptr;
  return Listen(std::move(ssl), true, std::move(handler));
#else
  // A build without OpenSSL (Windows, where clients use the system's TLS)
  // has no TLS server of its own.
  (void)certFile;
  (void)keyFile;
  (void)handler;
  return nullptr;
#endif
}

TestServer::~TestServer() {
  if (!impl_) return;
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string TestServer::URL() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> TestServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

}  // namespace quorvex::testing
