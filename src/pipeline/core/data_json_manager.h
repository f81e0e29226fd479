// The data.json matrix groups as the pipeline holds it: the data file the
// job file names is filtered, grouped and written back before the job is
// created.
#pragma once

#include "jobfile/models/zentrail_yaml_config.h"
#include "support/error.h"

namespace quorvex::core {

class DataJSONManager {
 public:
  virtual ~DataJSONManager() = default;

  // Changes the model in place and rewrites the data file; nothing to do
  // when the job file asks for no data file.
  virtual support::error BuildDataJSON(models::ZentrailYamlConfig& job) = 0;
};

}  // namespace quorvex::core
