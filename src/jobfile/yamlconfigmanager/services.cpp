#include "jobfile/yamlconfigmanager/services.h"

namespace quorvex::yamlconfigmanager {

support::Result<std::string> PassThroughDiscoveryCommand::FennickCommandBuilder(
    const support::Context& /*ctx*/, const models::ZentrailYamlConfig& model) {
  auto command = model.TestDiscovery.find("command");
  if (command == model.TestDiscovery.end() || !command->second.IsString()) return std::string();
  return command->second.AsString();
}

}  // namespace quorvex::yamlconfigmanager
