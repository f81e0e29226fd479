// The event stream as the pipeline holds it: one server-sent-events
// connection for the run's job, whose events feed the event-stream job and
// stage trackers.
#pragma once

#include "jobfile/models/zentrail_yaml_config.h"
#include "support/context.h"
#include "support/error.h"

namespace quorvex::core {

class EventManager {
 public:
  virtual ~EventManager() = default;

  // Opens the connection for the model's job and reads it until it ends.
  virtual support::error GetSSEConnection(const models::ZentrailYamlConfig& job, const support::Context& ctx) = 0;

  // Follows the job's events, reconnecting and catching up after each
  // failure, until `ctx` ends. The error is a connection task that could
  // not start: no event then comes.
  virtual support::error StartEventManager(const support::Context& ctx, const models::ZentrailYamlConfig& job) = 0;

  virtual void StopEventManager() = 0;
};

}  // namespace quorvex::core
