// The job-file loader as the run pipeline holds it: one Load per run, then the
// processed job file as YAML and the path of the file that was read.
#pragma once

#include <memory>
#include <string>

#include "jobfile/models/zentrail_yaml_config.h"
#include "support/context.h"
#include "support/error.h"
#include "support/result.h"
#include "foundation/configmanager/fwd.h"

namespace quorvex::yamlconfigmanager {

// What Load gives back. On success Model is set and Err is nil. On failure
// Err is set, PrePass holds what was read so far, and Model is empty, except
// after a failure of the tunnel options, which returns the model as well.
struct LoadResult {
  std::unique_ptr<models::ZentrailYamlConfig> Model;
  models::YamlPreProcessPayload PrePass;
  support::error Err;
};

class ZentrailYamlConfigManager {
 public:
  virtual ~ZentrailYamlConfigManager() = default;

  // The processed model as YAML, with the model's keys and omission rules.
  virtual support::Result<std::string> GetYamlContent(const support::Context& ctx,
                                                      const models::ZentrailYamlConfig& model) = 0;
  // The job file the last Load read (the --use-zip archive when that chose
  // it); empty before the first Load.
  virtual std::string GetYamlFilePath() const = 0;
  // Finds, reads and processes the job file into the run's model.
  virtual LoadResult Load(const support::Context& ctx, const configmanager::OrgPreferences& preferences) = 0;
};

}  // namespace quorvex::yamlconfigmanager
