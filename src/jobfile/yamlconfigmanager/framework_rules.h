// The rules of the `framework` directive of version "0.2" jobs that split
// automatically, with the argument rules of the real-device frameworks
// (XCUI, Espresso, Appium) and of the raw framework, and the test type: its
// derivation from `runson` and the allowed values. Each rule set fills in
// its defaults and writes the completed arguments back into the model;
// failures are "ERR::YML::VAL" errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "jobfile/models/zentrail_yaml_config.h"
#include "support/error.h"

namespace quorvex::yamlconfigmanager {

// Where the raw framework's default build name takes its time from.
class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since 1970-01-01 00:00 UTC.
  virtual int64_t UnixSeconds() const = 0;
};

// The system's clock.
const Clock& SystemClock();

class FrameworkRules {
 public:
  struct Deps {
    // Paths of the arguments are relative to it.
    const std::string& targetDir;
    const Clock& clock = SystemClock();
  };
  explicit FrameworkRules(Deps deps) : targetDir_(deps.targetDir), clock_(deps.clock) {}

  // The directive's rules, then the rule set its framework name calls for.
  support::error validateFramework(models::ZentrailYamlConfig& model) const;

  support::error validateXcuiArgs(models::ZentrailYamlConfig& model) const;
  support::error validateEspressoArgs(models::ZentrailYamlConfig& model) const;
  support::error validateAppiumArgs(models::ZentrailYamlConfig& model) const;
  support::error validateRawFrameworkArgs(models::ZentrailYamlConfig& model) const;

 private:
  // True when the target directory joined with `path` names an existing
  // file or folder; a path that cannot be examined counts as missing.
  bool exists(const std::string& path) const;

  const std::string& targetDir_;
  const Clock& clock_;
};

// A test type derived from the exact `runson` when the job file gives none.
void SetTestType(models::ZentrailYamlConfig& model);

// Nil when the test type, lower-cased, is one of the known ones.
support::error validateTestType(std::string_view testType);

}  // namespace quorvex::yamlconfigmanager
