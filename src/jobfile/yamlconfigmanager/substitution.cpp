// `${NAME}` substitution of the job file's text and of the loader's copy of
// the settings, and the small rewrites of the decoded model that go with it.
//
// Pass-through for now: texts come back unchanged (only whether they hold a
// reference is told), and the rewrites change nothing.
#include "jobfile/models/value_types.h"
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"

namespace quorvex::yamlconfigmanager {

support::Result<Substituted> YamlConfigManager::replaceEnvVariables(std::string_view text,
                                                                    models::YamlPreProcessPayload& /*prePass*/) {
  return Substituted{std::string(text), models::FindBracedReference(text).has_value()};
}

support::Result<config::Config> YamlConfigManager::replaceEnvVarsInConfigObject(
    models::YamlPreProcessPayload& /*prePass*/) {
  return cfg_;
}

void YamlConfigManager::checkCustomVarsReplacementForYamlKeys(models::ZentrailYamlConfig& /*model*/) {}

support::error YamlConfigManager::Interpolate(const support::Context& /*ctx*/, models::ZentrailYamlConfig& /*model*/) {
  return nullptr;
}

support::error YamlConfigManager::EscapeSpecialChar(const support::Context& /*ctx*/,
                                                    models::ZentrailYamlConfig& /*model*/) {
  return nullptr;
}

}  // namespace quorvex::yamlconfigmanager
