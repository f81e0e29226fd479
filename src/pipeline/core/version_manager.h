// The asset-version service as the pipeline, the framework builders and the
// update check hold it: the service's version range for an asset, and whether
// a version lies acceptably in it.
#pragma once

#include <string>

#include "pipeline/core/version.h"
#include "support/context.h"
#include "support/result.h"

namespace quorvex::core {

class AssetVersionManager {
 public:
  virtual ~AssetVersionManager() = default;

  // The service's range for the named asset.
  virtual support::Result<Version> GetAssetVersion(const support::Context& ctx, const std::string& name) = 0;

  // Whether `current` is acceptable under the range: with `checkMin`
  // min <= current <= max, otherwise current >= max. An unreadable version is
  // an error.
  virtual support::Result<bool> IsVersionValid(const Version& version, const std::string& current, bool checkMin) = 0;
};

}  // namespace quorvex::core
