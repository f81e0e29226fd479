// The job-created notification as the pipeline holds it: one event per run
// telling the service's notification endpoint that a user created a job.
#pragma once

#include <map>
#include <string>

#include "support/context.h"

namespace quorvex::core {

class XkqManager {
 public:
  virtual ~XkqManager() = default;

  // Best effort: failures are logged by the sender and never reach the run.
  virtual void SendXkqEvent(const support::Context& ctx, const std::map<std::string, std::string>& event) = 0;
};

}  // namespace quorvex::core
