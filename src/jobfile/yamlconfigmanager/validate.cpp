// The rule book of the job file, run once per load after the overrides and
// defaults; the first failing check ends the load.
//
// Only the platform-configuration check runs so far; the other rules follow.
#include "foundation/configmanager/org_preferences.h"
#include "foundation/errs/errs.h"
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"

namespace quorvex::yamlconfigmanager {

support::error YamlConfigManager::Validate(const support::Context& /*ctx*/, models::ZentrailYamlConfig& model,
                                           const configmanager::OrgPreferences& /*preferences*/) {
  // The capabilities manager completes the platform entries and derives
  // `runson` and `matrix.os` from them.
  if (model.PlatformConfig) {
    if (auto err = platformCapabilitiesManager_.Validate(model)) return support::error(errs::ErrYmlVal(err.Error()));
  }
  return nullptr;
}

}  // namespace quorvex::yamlconfigmanager
