// The rule book of the job file, run once per load after the overrides and
// defaults; the first failing check ends the load.
//
// Pass-through for now: every job file passes.
#include "foundation/configmanager/org_preferences.h"
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"

namespace quorvex::yamlconfigmanager {

support::error YamlConfigManager::Validate(const support::Context& /*ctx*/, models::ZentrailYamlConfig& /*model*/,
                                           const configmanager::OrgPreferences& /*preferences*/) {
  return nullptr;
}

}  // namespace quorvex::yamlconfigmanager
