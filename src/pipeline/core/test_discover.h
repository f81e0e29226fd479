// The discovery runner as the pipeline holds it: static discovery from the
// job file's own command, and discovery with a framework, which gathers what
// the framework's runners post to the run-time API server.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/execute/runner.h"
#include "jobfile/models/records.h"
#include "pipeline/core/discovery_queue.h"
#include "support/context.h"
#include "support/error.h"
#include "support/result.h"
#include "jobfile/models/fwd.h"

namespace quorvex::core {

// What discovery with a framework found; every field has a default, so a
// designated initialiser names only what it sets. A failed discovery command still
// hands back what was gathered, beside the error.
struct FrameworkDiscovery {
  std::vector<std::string> tests = {};
  // The merged result maps of the posted requests; none where the kind of
  // discovery yields no map.
  std::optional<models::TextListMap> resultMap = {};
  support::error err = {};
};

class TestDiscover {
 public:
  virtual ~TestDiscover() = default;

  // Runs testDiscovery.command in the target directory; each trimmed,
  // non-empty line of its output is a test.
  virtual support::Result<std::vector<std::string>> Discover(const support::Context& ctx,
                                                             models::ZentrailYamlConfig& jobModel) = 0;

  // Runs the builder's discovery command and then takes what runners posted
  // to the run-time API server from `requests`, until none has come for the
  // idle window. `requests` is the queue the API server fills.
  virtual FrameworkDiscovery DiscoverWithFramework(const support::Context& ctx, models::ZentrailYamlConfig& jobModel,
                                                   const execute::Command& command,
                                                   const std::shared_ptr<DiscoveryQueue>& requests) = 0;
};

}  // namespace quorvex::core
