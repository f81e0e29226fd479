// The feature flags of the process: `EnabledFeatures`, the set of enabled
// feature names, filled once by the pre-run step from --features and from
// the service, and read by the pipeline afterwards.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "support/peek.h"
#include "support/result.h"
#include "foundation/config/fwd.h"
#include "foundation/requests/fwd.h"

namespace quorvex::featureflags {

using Feature = std::string;

// Names the program itself looks for.
inline constexpr std::string_view kSSEFeature = "enable-sse-cli";
inline constexpr std::string_view kAzureSDKFeature = "enable-azure-sdk";
inline constexpr std::string_view kFileLockFeature = "enable-cli-file-lock";
inline constexpr std::string_view kMatrixFeature = "is_matrix_enabled";

// The process-wide set. Guarded, so reads from any task are safe.
class EnabledFeaturesSet {
 public:
  void Add(const Feature& name);
  bool Has(std::string_view name) const;

 private:
  // The program never removes a feature; tests empty the set between cases.
  friend struct testing::Peek<EnabledFeaturesSet>;

  struct Store {
    std::mutex mu;
    std::set<Feature, std::less<>> names;
  };
  // Made on first use, so that no order of start-up reaches it unmade.
  static Store& TheStore();
};
extern EnabledFeaturesSet EnabledFeatures;

// The names of the service's feature-flag answer ({"status", "data": [...]}),
// or the decoding failure.
support::Result<std::vector<Feature>> DecodeFeatureFlags(std::string_view body);

// GET <SENTINEL_HOST for Env>/v1.0/featureflags through `requester` with the
// account's basic authentication; every name of the answer's "data" joins
// EnabledFeatures. A 404 returns ErrResourceNotFound; any other failure (no
// table entry, request, decoding) is returned as it came.
support::error GetFeatureFlags(const support::Context& ctx, const config::Config& cfg, requests::Requester& requester);

}  // namespace quorvex::featureflags
