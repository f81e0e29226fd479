// The rules of the `testDiscovery` map of version "0.1" jobs that split
// automatically: the discovery mode and type, the command or helper
// arguments each type needs, and for dynamic discovery the subset settings
// `autosubset` and `range`, which the rules complete in the model.
#pragma once

#include "jobfile/models/zentrail_yaml_config.h"
#include "support/error.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::yamlconfigmanager {

// Nil for versions "0.2" and "0.3" without looking further; the rules for
// every other version.
support::error validateTestDiscovery(models::ZentrailYamlConfig& model, lumber::Logger& logger);

// The range rules: `offset` and `limit` read from `testDiscovery.range`,
// checked, completed (0 and -1 when absent) and stored back as integers.
support::error validateRange(models::ZentrailYamlConfig& model, lumber::Logger& logger);

}  // namespace quorvex::yamlconfigmanager
