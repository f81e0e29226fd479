// Values from the command line, the organisation's preferences and the
// environment applied to the model, the short forms of the directive lists,
// and defaults.
//
// Pass-through for now: the model stays as the file gives it.
#include "foundation/configmanager/org_preferences.h"
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"

namespace quorvex::yamlconfigmanager {

void YamlConfigManager::overrideConcurrency(models::ZentrailYamlConfig& /*model*/) {}

support::error YamlConfigManager::overrideRunsOn(models::ZentrailYamlConfig& /*model*/) { return nullptr; }

void YamlConfigManager::overrideJobLabels(models::ZentrailYamlConfig& /*model*/) {}

void YamlConfigManager::assignPreToPreDirectives(models::ZentrailYamlConfig& /*model*/) {}

void YamlConfigManager::assignBackgroundToBackgroundDirectives(models::ZentrailYamlConfig& /*model*/) {}

void YamlConfigManager::assignPostToPostDirectives(models::ZentrailYamlConfig& /*model*/) {}

void YamlConfigManager::assignAfterEachScenarioToDirectives(models::ZentrailYamlConfig& /*model*/) {}

void YamlConfigManager::overrideConcurrencyFromEnv(models::ZentrailYamlConfig& /*model*/) {}

void YamlConfigManager::addTriggerSource(models::ZentrailYamlConfig& /*model*/) {}

support::Result<std::string> YamlConfigManager::detectTestType(const models::ZentrailYamlConfig& /*model*/) {
  return std::string();
}

support::error YamlConfigManager::overrideDiffUploadConfig(models::ZentrailYamlConfig& /*model*/,
                                                           const configmanager::OrgPreferences& /*preferences*/) {
  return nullptr;
}

support::error YamlConfigManager::SetTunnelOpts(models::ZentrailYamlConfig& /*model*/,
                                                const configmanager::OrgPreferences& /*preferences*/) {
  return nullptr;
}

support::error YamlConfigManager::handleDependentScenariosInTestDiscovery(models::ZentrailYamlConfig& /*model*/) {
  return nullptr;
}

void YamlConfigManager::SetCodeDirectory(models::ZentrailYamlConfig& /*model*/) {}

}  // namespace quorvex::yamlconfigmanager
