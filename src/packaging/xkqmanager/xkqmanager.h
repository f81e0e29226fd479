// The job-created notification: one event per run that tells the service's
// orchestrator a user created a job. Fire and forget: no outcome reaches the
// run; a failure is logged once, at warning level, in the log's records only.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "pipeline/core/notifier.h"
#include "foundation/config/fwd.h"
#include "foundation/httpclient/fwd.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::xkqmanager {

class XkqManager final : public core::XkqManager {
 public:
  // What the manager borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;  // Env, User, Key
    lumber::Logger& logger;
    const httpclient::ClientFactory& clients;
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // per attempt of the four-retry client
  };
  explicit XkqManager(Deps deps) : deps_(deps) {}

  // POSTs the event as one JSON object, members in byte order of their
  // names, to <ORCHESTRATOR_HOST>/v1.0/xkq/event with the account's basic
  // authentication, under `ctx` (which the caller keeps out of reach of the
  // run's cancellation). It is sent again only when it never reached the
  // service; an answer of any status ends it. A failure (no answer, a status
  // other than 2xx, a redirect refused) is logged once as a warning, kept
  // off the console, and goes no further.
  void SendXkqEvent(const support::Context& ctx, const std::map<std::string, std::string>& event) override;

 private:
  Deps deps_;
};

}  // namespace quorvex::xkqmanager
