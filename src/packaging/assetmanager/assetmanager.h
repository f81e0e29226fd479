// The service's version ranges of downloadable assets (the client itself,
// runner archives and engines) and the check of a version against a range.
// Stateless: every call reads the settings afresh and makes its own request.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "foundation/httpclient/client.h"
#include "pipeline/core/version_manager.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::assetmanager {

// The asset name of the client itself.
inline constexpr std::string_view kCLIAsset = "cli";

class assetManager final : public core::AssetVersionManager {
 public:
  // What the manager borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;  // Env, User, Key
    lumber::Logger& logger;
    const httpclient::ClientFactory& clients;
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // per attempt of the four-retry client
  };
  explicit assetManager(Deps deps) : deps_(deps) {}

  // GET <SENTINEL_HOST>/v1.0/asset-version/<name> with the account's basic
  // authentication. The body is decoded before the status is looked at.
  support::Result<core::Version> GetAssetVersion(const support::Context& ctx, const std::string& name) override;

  support::Result<bool> IsVersionValid(const core::Version& version, const std::string& current,
                                       bool checkMin) override;

 private:
  Deps deps_;
};

}  // namespace quorvex::assetmanager
