// A loopback HTTP server for the tests of the packaging and tunnel packages:
// answers every request through a scripted handler and records it. Serves on
// its own thread, which the destructor stops and joins.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvex::testing {

// One record per request, copied out of the httplib request before the handler runs; authorization
// holds the Authorization header's value, which is empty when the request carries none.
struct SeenRequest {
  std::string method;
  std::string path;
  std::string authorization;
  std::string body;
};

// What the handler returns for one request: status 200 with no extra headers unless the handler
// sets them.
struct Answer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers = {};
};

// The serving lambda and the listening thread both capture this, so the object must stay in place
// for its lifetime.
class LoopbackServer {
 public:
  using Handler = std::function<Answer(const SeenRequest&)>;

  // The one lambda answers GET, POST and PUT on every path (".*"). The constructor returns only
  // after the server reports running, so URL() can be used at once.
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      SeenRequest seen{req.method, req.path, req.get_header_value("Authorization"), req.body};
      {
        // The lock guards seen_ against Requests() on the test thread. The handler is called after
        // the lock is released, so a handler may itself call Requests().
        std::lock_guard lock(mu_);
        seen_.push_back(seen);
      }
      Answer answer = handler_(seen);
      res.status = answer.status;
      for (const auto& [name, value] : answer.headers) res.set_header(name, value);
      res.set_content(answer.body, "application/octet-stream");
    };
    // Each connection serves one request and is then closed.
    server_.set_keep_alive_max_count(1);
    server_.Get(".*", serve);
    server_.Post(".*", serve);
    server_.Put(".*", serve);
    // The OS picks a free port on the loopback address only. port_ keeps it for URL() and port().
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // stop() makes listen_after_bind return; without it the join below would wait forever.
  ~LoopbackServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Returns a copy under the lock, so the caller can iterate while later requests are still
  // recorded.
  std::vector<SeenRequest> Requests() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  Handler handler_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

}  // namespace quorvex::testing
