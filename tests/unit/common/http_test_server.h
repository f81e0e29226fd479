// A loopback HTTP(S) server for tests of the HTTP clients: every request is
// recorded and answered by a scripted handler. Runs on its own thread, which
// the destructor stops and joins.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}  // namespace httplib

namespace quorvex::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent on the request line (absolute form through a proxy)
  std::string path;
  std::string rawQuery;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First value of a header, name compared without regard to case.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

struct ScriptedAnswer {
  int status = 200;
  std::string body = {};
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::string contentType = "text/plain";
};

// A JSON answer with the given status.
inline ScriptedAnswer JsonAnswer(int status, std::string body) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.contentType = "application/json";
  return answer;
}

using TestHandler = std::function<ScriptedAnswer(const RecordedRequest&)>;

class TestServer {
 public:
  // Plain HTTP on 127.0.0.1 and a free port.
  static std::unique_ptr<TestServer> Start(TestHandler handler);
  // HTTPS with the given PEM certificate and key files; nullptr when the
  // server cannot be set up.
  static std::unique_ptr<TestServer> StartTLS(const std::string& certFile, const std::string& keyFile,
                                              TestHandler handler);
  TestServer() = default;
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https).
  std::string URL() const;
  std::vector<RecordedRequest> Requests() const;

  struct Impl;

 private:
  // Binds `server` to a free loopback port and serves on a thread of its own.
  static std::unique_ptr<TestServer> Listen(std::unique_ptr<httplib::Server> server, bool tls, TestHandler handler);

  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace quorvex::testing
