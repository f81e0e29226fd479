// The text of the processed job file that the service reads.
#pragma once

#include <string>

#include "jobfile/models/zentrail_yaml_config.h"
#include "support/result.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::receptionmanager {

// The model as YAML, in the older shape when it has exactly one runtime or
// one partial report (see MapRuntimeToOlderFormat).
support::Result<std::string> ProcessedJobFileText(const models::ZentrailYamlConfig& job, lumber::Logger& logger);

}  // namespace quorvex::receptionmanager
