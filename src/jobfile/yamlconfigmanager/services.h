// What the loader needs of the managers of higher layers: the secrets check,
// the platform-capabilities check and the load-test plan reader of the
// validation rules, and the discovery helper's command builder. Those managers implement these interfaces; the
// command package hands them to the loader.
//
// Until a manager exists, its pass-through below stands in: it checks
// nothing and changes nothing. The secrets and capabilities managers exist
// (packaging/secretsmanager, packaging/capabilitiesmanager); a run builds them
// with the loader (cmd::JobFileLoader), and their pass-throughs remain for
// tests of the loader alone.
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

class PassThroughSecrets final : public SecretsManagerI {
 public:
  support::error ValidateSecretsKey(const models::ZentrailYamlConfig&, const std::string&) override { return nullptr; }
};

// Knows only the built-in names of the three desktop systems.
class PassThroughCapabilities final : public CapabilitiesManager {
 public:
  support::error Validate(models::ZentrailYamlConfig&) override { return nullptr; }
  std::optional<std::string> OSName(const std::string& alias) const override;
};

// Reads no plan.
class PassThroughPlanReader final : public LoadTestPlanReader {
 public:
  support::Result<models::JMeterConfig> ExtractCfgFromJMX(const std::optional<std::string>&) override {
    return models::JMeterConfig{};
  }
};

// Keeps the command the job file already gives.
class PassThroughDiscoveryCommand final : public DiscoveryCommandBuilder {
 public:
  support::Result<std::string> FennickCommandBuilder(const support::Context&,
                                                     const models::ZentrailYamlConfig& model) override;
};

}  // namespace quorvex::yamlconfigmanager
