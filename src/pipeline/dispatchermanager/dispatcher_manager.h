// The dispatcher manager: tells the dispatch service to start a created job
// once its payload and processed job file are uploaded.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "foundation/httpclient/client.h"
#include "pipeline/core/dispatcher_manager.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::dispatchermanager {

// The body of the dispatch request.
struct DispatchRequest {
  std::string FileName;         // the job ID followed by ".yaml"
  int64_t FileSize = 0;         // of the processed job file
  std::string PayloadFileName;  // the payload's blob name
};

// The dispatch answer: only its `error` member is read.
struct DispatchResponse {
  std::string Error;
};

class DispatcherManager final : public core::DispatcherManager {
 public:
  // What the manager borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;  // Env, User, Key, the target directory
    lumber::Logger& logger;
    const httpclient::ClientFactory& clients;
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // per attempt
    // Per attempt for device frameworks, whose jobs take longer to set up.
    std::chrono::milliseconds deviceTimeout{std::chrono::seconds(300)};
  };
  explicit DispatcherManager(Deps deps);

  // POST <DISPATCHER_HOST>/api/dispatcher. A 2xx answer without an `error`
  // text dispatches the job; any other answer is a refusal.
  support::error DispatchJob(const support::Context& ctx, const models::ZentrailYamlConfig& job,
                             const std::string& blobName) override;

 private:
  Deps deps_;
  std::string targetDir_;
};

}  // namespace quorvex::dispatchermanager
