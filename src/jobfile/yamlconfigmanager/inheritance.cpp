// Base files: their variables fill the names the job file leaves undefined,
// and the job model is merged over their models.
//
// Pass-through for now: no base file is read.
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"

namespace quorvex::yamlconfigmanager {

support::error YamlConfigManager::getInheritedVars(const std::string& /*path*/,
                                                   models::YamlPreProcessPayload& /*prePass*/) {
  return nullptr;
}

support::error YamlConfigManager::inheritBaseYamls(const std::string& /*dir*/, models::ZentrailYamlConfig& /*model*/,
                                                   models::YamlPreProcessPayload& /*prePass*/) {
  return nullptr;
}

}  // namespace quorvex::yamlconfigmanager
