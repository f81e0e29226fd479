// The readiness callback of one start: a small HTTP server on the loopback
// address to which each tunnel instance reports, with a request to
// "/started", that it is connected. Reports carry nothing: each request is
// one report.
#pragma once

#include <functional>
#include <memory>

#include "support/channel.h"
#include "support/error.h"
#include "support/result.h"

namespace quorvex::tunnelmanager {

class CallbackServer {
 public:
  // Listens on 127.0.0.1:`port` and serves on a thread of its own. Every
  // request to "/started", of any method, calls `onReport` (on a server
  // thread; it must not block) and is answered 200 with {"status":"SUCCESS"};
  // other paths are not found. When serving ends by itself, the reason goes
  // on `failures` (when it has room). The error is the bind's failure.
  static support::Result<std::unique_ptr<CallbackServer>> Start(
      int port, std::function<void()> onReport, std::shared_ptr<support::Channel<support::error>> failures);

  // Closes the listener, finishes the requests in progress and joins every
  // thread of the server. Idempotent.
  void Close();
  ~CallbackServer();

  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  struct Impl;

 private:
  CallbackServer();
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvex::tunnelmanager
