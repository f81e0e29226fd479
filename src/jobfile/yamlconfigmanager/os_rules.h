// The operating-system rules of the job file: the names in `runson`, or in
// the matrix list a `runson` reference points at, checked against the
// built-in names and, for any other name, against the list of systems the
// service publishes. Every name outside the built-in list asks the service
// again (nothing is cached). A failed request never fails the rules by
// itself: the name then counts as not listed, after a warning.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jobfile/models/zentrail_yaml_config.h"
#include "support/context.h"
#include "support/error.h"
#include "support/result.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/requests/fwd.h"

namespace quorvex::yamlconfigmanager {

// The service's operating-system names: every list of the catalogue's
// `platformToOSCompatibility`, one after another. An answer without `data`
// (or with a null one) yields no names. Failures: ERR::INV::ENV when the
// environment has no sentinel host, the request's own error, ERR::JSON::DCD
// for a body that does not decode.
support::Result<std::vector<std::string>> getSupportedOsVersions(const support::Context& ctx, const config::Config& cfg,
                                                                 requests::Requester& requester);

class OSRules {
 public:
  struct Deps {
    const config::Config& cfg;  // Env, User, Key
    lumber::Logger& logger;
    requests::Requester& requester;
  };
  explicit OSRules(Deps deps) : cfg_(deps.cfg), logger_(deps.logger), requester_(deps.requester) {}

  // The group's entry. `ctx` is the run's: the lookups end with it.
  support::error fetchOS(const support::Context& ctx, const models::ZentrailYamlConfig& model);

 private:
  support::error validatePointZeroConfig(const models::ZentrailYamlConfig& model);
  support::error validateNonPointZeroConfig(const support::Context& ctx, const models::ZentrailYamlConfig& model);
  support::error validateOSList(const std::vector<std::string>& names);
  support::error validateOSListV2(const support::Context& ctx, const std::vector<std::string>& names);
  support::error validateMatrixReference(const support::Context& ctx, const models::ZentrailYamlConfig& model,
                                         const std::string& runson);
  bool validateOS(const support::Context& ctx, const std::string& name);
  bool isValidOsGiven(const support::Context& ctx, const std::string& name);
  support::error logAndReturnError(std::string_view where, std::string_view name);

  const config::Config& cfg_;
  lumber::Logger& logger_;
  requests::Requester& requester_;
};

}  // namespace quorvex::yamlconfigmanager
