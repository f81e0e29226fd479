// The small rule sets of the job file that run early in the validation: the
// mode of the global pre and post steps, the `runtime` list of languages,
// versions and add-ons, and the two switches `appium` and `tunnel`, which may
// be a boolean, a `${NAME}` reference resolved when the file is read, or a
// `$name` reference kept as text. Failures are "ERR::YML::VAL" errors.
#pragma once

#include <string>

#include "jobfile/models/zentrail_yaml_config.h"
#include "support/error.h"
#include "support/format.h"

namespace quorvex::yamlconfigmanager {

// Checks the mode of the global pre or post step (`mode` belongs to `model`)
// against the framework, and fills an empty one: "local" for the device
// frameworks android/espresso and ios/xcui, "remote" for every other.
support::error validateGlobalPrePostMode(const models::ZentrailYamlConfig& model, models::Mode& mode);

// Add-ons named and versioned, a language with a version, every language
// known and none given twice (aliases count as their canonical name).
support::error ValidateRuntime(const models::Runtimes& runtimes);

// An `appium` switch kept as text must refer to a matrix key whose values
// are all "true" or "false".
support::error ValidateAppium(const models::ZentrailYamlConfig& model);

// A `tunnel` switch kept as text is refused.
support::error ValidateTunnel(const models::ReferenceBool& tunnel);

// A runtime entry as the rule texts show it: its four fields in braces,
// add-ons as records in a list and options as a map.
support::FmtValue RuntimeValue(const models::Runtime& runtime);

}  // namespace quorvex::yamlconfigmanager
