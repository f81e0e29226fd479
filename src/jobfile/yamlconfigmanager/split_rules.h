// How a job splits its tests: by the matrix alone, by automatic splitting
// (`autosplit`) over a concurrency, or both at once (hybrid mode). The rules
// guard dynamic allocation, fill the per-system parallelism, runner and
// discovery commands that hybrid jobs leave implicit, run the load-test
// rules in their midst, and check what automatic splitting needs. Failures
// are "ERR::YML::VAL" errors; those of the rule groups called pass as they are.
#pragma once

#include <string>

#include "jobfile/models/zentrail_yaml_config.h"
#include "jobfile/yamlconfigmanager/framework_rules.h"
#include "jobfile/yamlconfigmanager/services.h"
#include "support/error.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::yamlconfigmanager {

class SplitRules {
 public:
  struct Deps {
    lumber::Logger& logger;
    LoadTestPlanReader& planReader;
    // Paths of the framework arguments are relative to it; the load-test
    // discovery file is written into it.
    const std::string& targetDir;
    const Clock& clock = SystemClock();
  };
  explicit SplitRules(Deps deps) : deps_(deps) {}

  // The whole rule set, in its order; the first failure ends it.
  support::error Validate(models::ZentrailYamlConfig& model) const;

 private:
  support::error validateDynamicAllocation(models::ZentrailYamlConfig& model) const;
  support::error validateHybridMode(models::ZentrailYamlConfig& model) const;
  support::error validateHybridModeV2(models::ZentrailYamlConfig& model) const;
  support::error validateAutoSplitRequirements(models::ZentrailYamlConfig& model, bool hybrid, bool hybridV2) const;

  Deps deps_;
};

}  // namespace quorvex::yamlconfigmanager
