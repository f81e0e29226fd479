// What the loader needs of the managers of higher layers: the secrets check,
// the platform-capabilities check and the load-test plan reader of the
// validation rules, and the discovery helper's command builder. Those managers implement these interfaces; the
// command package hands them to the loader.
#pragma once

#include <optional>
#include <string>

#include "jobfile/models/zentrail_yaml_config.h"
#include "support/context.h"
#include "support/error.h"
#include "support/result.h"

namespace quorvex::yamlconfigmanager {

// The secrets manager, as far as the loader calls it.
class SecretsManagerI {
 public:
  virtual ~SecretsManagerI() = default;
  // Nil when every "${{ .secrets.NAME }}" reference of the model names a
  // secret of the vault or of the job-secret file (empty: none given).
  virtual support::error ValidateSecretsKey(const models::ZentrailYamlConfig& model,
                                            const std::string& secretsFile) = 0;
};

// The capabilities manager, as far as the validation rules call it.
class CapabilitiesManager {
 public:
  virtual ~CapabilitiesManager() = default;
  // Checks and completes `platformConfig` (and with it `runson` and
  // `matrix.os`); a plain error on failure.
  virtual support::error Validate(models::ZentrailYamlConfig& model) = 0;
  // The operating system an alias names ("windows" and "win10" give "win",
  // "macos" gives "mac"), looked up lower-cased; nullopt for an unknown one.
  virtual std::optional<std::string> OSName(const std::string& alias) const = 0;
};

// The load-test plan reader, as far as the validation rules call it.
class LoadTestPlanReader {
 public:
  virtual ~LoadTestPlanReader() = default;
  // The users, duration, iterations and ramp-up of the JMeter plan at
  // `path`; an empty record and no error when no path is given.
  virtual support::Result<models::JMeterConfig> ExtractCfgFromJMX(const std::optional<std::string>& path) = 0;
};

// The discovery helper's manager, as far as the loader calls it.
class DiscoveryCommandBuilder {
 public:
  virtual ~DiscoveryCommandBuilder() = default;
  // The discovery command of automatic test discovery. The loader stores the
  // text even when an error comes with it.
  virtual support::Result<std::string> FennickCommandBuilder(const support::Context& ctx,
                                                             const models::ZentrailYamlConfig& model) = 0;
};

}  // namespace quorvex::yamlconfigmanager
