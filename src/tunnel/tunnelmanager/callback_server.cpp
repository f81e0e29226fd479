#include "tunnel/tunnelmanager/callback_server.h"

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "support/format.h"
#include "support/start_thread.h"
#include "tunnel/httpserver/connection.h"
#include "tunnel/httpserver/inline_tasks.h"

namespace quorvex::tunnelmanager {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr std::size_t kMaxBodyBytes = 64u << 10;

}  // namespace

struct CallbackServer::Impl {
  // One request per connection, so that closing never waits for an idle
  // one; a report has no body worth reading, and anything larger is refused
  // unread.
  const std::unique_ptr<httplib::Server> owned =
      httpserver::NewServer({.arrival = std::chrono::seconds(10), .maxBodyBytes = kMaxBodyBytes});
  httplib::Server& server = *owned;
  std::thread thread;
  std::atomic<bool> closing{false};
  std::atomic<bool> served{false};  // listen_after_bind has returned
};

CallbackServer::CallbackServer() : impl_(std::make_unique<Impl>()) {}

CallbackServer::~CallbackServer() {
  Close();
}

support::Result<std::unique_ptr<CallbackServer>> CallbackServer::Start(
    int port, std::function<void()> onReport, std::shared_ptr<support::Channel<support::error>> failures) {
  std::unique_ptr<CallbackServer> owner(new CallbackServer());
  Impl& impl = *owner->impl_;
  // No address or port sharing: no other socket may take reports meant for
  // this run.
  impl.server.set_socket_options([](socket_t) {});
  impl.server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    return httpserver::RefuseUnreadableBody(req, res, kMaxBodyBytes) ? httplib::Server::HandlerResponse::Handled
                                                                     : httplib::Server::HandlerResponse::Unhandled;
  });
  auto report = [onReport = std::move(onReport)](const httplib::Request&, httplib::Response& res) {
    onReport();
    res.status = 200;
    res.set_content("{\"status\":\"SUCCESS\"}\n", "application/json");
  };
  impl.server.Get("/started", report);
  impl.server.Post("/started", report);
  impl.server.Put("/started", report);
  impl.server.Patch("/started", report);
  impl.server.Delete("/started", report);
  impl.server.Options("/started", report);

  errno = 0;
  if (!impl.server.bind_to_port(kLoopback, port)) {
    const int code = errno;
    const std::string reason = code != 0 ? std::generic_category().message(code) : std::string("bind failed");
    return support::Errorf("listen tcp %s:%d: bind: %s", kLoopback, port, reason);
  }
  // Reports are few and each connection carries one, within the server's
  // bounds: the listening thread serves them, and the callback needs no
  // thread beyond its own. The library owns the queue it is given.
  impl.server.new_task_queue = httpserver::NewInlineTasks;
  auto thread = support::StartThread([&impl, failures = std::move(failures)] {
    impl.server.listen_after_bind();
    impl.served = true;
    if (!impl.closing && failures) failures->TrySend(support::New("the readiness callback server stopped serving"));
  });
  if (!thread.ok()) return support::Errorf("the readiness callback server cannot start: %w", thread.err());
  impl.thread = std::move(*thread);
  return owner;
}

void CallbackServer::Close() {
  if (!impl_ || impl_->closing.exchange(true)) return;
  if (impl_->thread.joinable()) {
    // The server can be stopped only once it has begun to listen, which it
    // does at once after the thread starts.
    while (!impl_->served && !impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    httpserver::Stop(impl_->server);
    impl_->thread.join();
  }
}

}  // namespace quorvex::tunnelmanager
