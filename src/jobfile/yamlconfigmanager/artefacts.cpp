// Default artefact names, e-mail lists and link validities, the rotation of
// the local artefact folders, and the partial-report entries.
//
// Pass-through for now: nothing is renamed, checked, moved or removed.
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"

namespace quorvex::yamlconfigmanager {

void YamlConfigManager::ValidateArtefactName(models::ZentrailYamlConfig& /*model*/) {}

support::error YamlConfigManager::prepareArtefactFolders(models::ZentrailYamlConfig& /*model*/) { return nullptr; }

support::error YamlConfigManager::validatePartialReports(models::ZentrailYamlConfig& /*model*/) { return nullptr; }

}  // namespace quorvex::yamlconfigmanager
