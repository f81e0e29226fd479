// The region check: a job file's `regionConfig` held against the service's
// catalogue of region queues. Each machine entry gets the name of the queue
// that serves its platform, region and operating system; enabled storage
// gets the name of its region's storage. The job-file validation makes one
// check per load; nothing is cached, so every load asks the service again.
#pragma once

#include <chrono>

#include "foundation/regionmanager/region_config.h"
#include "support/context.h"
#include "support/error.h"
#include "support/result.h"
#include "support/value.h"
#include "foundation/config/fwd.h"
#include "foundation/httpclient/fwd.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::regionmanager {

// The path of the catalogue below the sentinel base URL.
inline constexpr std::string_view kQueuesPath = "/v1.0/queues/infra";
// What storage and machines without a platform are placed on.
inline constexpr std::string_view kDefaultPlatform = "azure";

class Region {
 public:
  struct Deps {
    const config::Config& cfg;  // Env, User, Key
    lumber::Logger& logger;
    const httpclient::ClientFactory& clients;
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // per attempt of the retrying client
  };
  explicit Region(Deps deps);

  // Completes `config` in place. Nil when it is valid or configures nothing
  // (no machines and no enabled storage: then no request is made). Failures
  // are plain errors; values filled before one stay in the record.
  support::error Validate(const support::Context& ctx, Config& config);

 private:
  support::error validateBasicConfig(const Config& config) const;
  // The catalogue's `data`, or the failure to fetch it.
  support::Result<support::Value> makeRequest(const support::Context& ctx) const;
  support::error validateRegionQueue(const support::Value& catalogue, Config& config) const;
  support::error validateStorageRegion(const support::Value& catalogue, Config& config) const;

  const config::Config& cfg_;
  lumber::Logger& logger_;
  const httpclient::ClientFactory& clients_;
  std::chrono::milliseconds timeout_;
};

// The region check over the retrying client with the validation's time-out.
inline Region NewRegion(const config::Config& cfg, lumber::Logger& logger, const httpclient::ClientFactory& clients) {
  return Region({.cfg = cfg, .logger = logger, .clients = clients});
}

}  // namespace quorvex::regionmanager
