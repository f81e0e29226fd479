// The run-time API server: during a run, framework runners started by the
// discovery command post the tests they find to it, and it answers summary
// requests with the job's discovered and finished tests. It listens on the
// loopback address only, serves until the run's context ends and restarts
// with back-off when serving fails.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "pipeline/core/api_server.h"
#include "tunnel/httpserver/connection.h"
#include "pipeline/core/job_id.h"
#include "pipeline/core/stage_counter.h"
#include "tunnel/apiserver/restart_backoff.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::apiserver {

// Where runners post what they discover, and where they read the job's
// progress.
inline constexpr std::string_view kTestListPath = "/v1.0/test-list";
inline constexpr std::string_view kTestSummaryPath = "/v1.0/test-summary";
// The variable, inherited by child processes, that names the test-list URL.
inline constexpr std::string_view kEndpointVariable = "ENDPOINT_POST_TEST_LIST";

class apiServer final : public core::APIServer {
 public:
  // What the server borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;  // APIServerPort: the port asked for
    lumber::Logger& logger;
    const core::JobIDCell& jobID;      // the pipeline's job ID, empty until the job exists
    const core::StageCounter& stages;  // finished stages, counted by the stage tracker
    RestartBackoff backoff = {};
    std::chrono::milliseconds portProbeTimeout{50};
    // A discovery list of a very large project stays far below the body cap;
    // the time it may take to arrive leaves room for one that large.
    httpserver::RequestLimits limits = {.arrival = std::chrono::seconds(60), .maxBodyBytes = size_t{64} << 20};
  };
  explicit apiServer(Deps deps);

  // When something answers on the port, warns and moves to a port the
  // system gives out ("ERR::NET::PORT" when it gives none).
  support::error CheckFreeAPIPort() override;

  support::error StartAPIServer(const support::Context& ctx, const std::shared_ptr<core::DiscoveryQueue>& requests,
                                const models::ZentrailYamlConfig& jobModel, const Listening& listening) override;

 private:
  // One attempt to serve, until `ctx` ends (nil) or serving fails.
  support::error invokeAPIServer(const support::Context& ctx, class RequestForwarder& forwarder,
                                 const models::ZentrailYamlConfig& jobModel, const Listening& listening);

  Deps deps_;
  std::atomic<int> port_;
};

}  // namespace quorvex::apiserver
