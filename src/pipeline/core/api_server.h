// The run-time API server as the pipeline holds it: framework runners post
// the tests they discover to it, and it answers summary requests with the
// job's discovered and finished tests.
#pragma once

#include <functional>
#include <memory>

#include "pipeline/core/discovery_queue.h"
#include "support/context.h"
#include "support/error.h"
#include "jobfile/models/fwd.h"

namespace quorvex::core {

class APIServer {
 public:
  virtual ~APIServer() = default;

  // Makes sure the port to serve on is free, moving to a free port when the
  // configured one is taken. Fails with "ERR::NET::PORT" when the system
  // gives no free port.
  virtual support::error CheckFreeAPIPort() = 0;

  // Called from the serving task each time the server's socket is bound,
  // ENDPOINT_POST_TEST_LIST already naming it: a runner started after the
  // call reaches the server.
  using Listening = std::function<void()>;

  // Serves until `ctx` ends and then returns nil; posted discovery requests
  // go to `requests`. Restarts after a failure with back-off and fails with
  // "ERR::INF::API::MAX::ATTEMPT" once the restarts are used up. Every
  // summary request reads the discovered tests and project.id of `jobModel`,
  // which must outlive the call; the model has no lock, so the pipeline
  // writes those fields only while no runner asks for the summary.
  // `listening` (may be empty) is told of every bound socket.
  virtual support::error StartAPIServer(const support::Context& ctx, const std::shared_ptr<DiscoveryQueue>& requests,
                                        const models::ZentrailYamlConfig& jobModel, const Listening& listening) = 0;
};

}  // namespace quorvex::core
