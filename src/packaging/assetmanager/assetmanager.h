// The service's version ranges of downloadable assets (the client itself,
// runner archives and engines) and the check of a version against a range.
// Stateless: every call reads the settings afresh and makes its own request.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "foundation/httpclient/client.h"
#include "pipeline/core/version_manager.h"

namespace quorvex::config {
struct Config;
}
namespace quorvex::lumber {
class Logger;
}

namespace quorvex::assetmanager {

// The asset name of the client itself.
inline constexpr std::string_view kCLIAsset = "cli";

class assetManager final : public core::AssetVersionManager {
 public:
  assetManager(std::shared_ptr<config::Config> cfg, std::shared_ptr<lumber::Logger> logger);

  // GET <SENTINEL_HOST>/v1.0/asset-version/<name> with the account's basic
  // authentication. The body is decoded before the status is looked at.
  support::Result<core::Version> GetAssetVersion(const support::Context& ctx, const std::string& name) override;

  support::Result<bool> IsVersionValid(const core::Version& version, const std::string& current,
                                       bool checkMin) override;

  // The client of each request: the retrying client with a 60 s time-out.
  // Tests swap it for one with short waits.
  std::function<httpclient::Client()> newClient;

 private:
  std::shared_ptr<config::Config> cfg;
  std::shared_ptr<lumber::Logger> logger;
};

std::shared_ptr<assetManager> NewAssetManager(std::shared_ptr<config::Config> cfg,
                                              std::shared_ptr<lumber::Logger> logger);

}  // namespace quorvex::assetmanager
