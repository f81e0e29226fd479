/*
 * Plain versions of the discovery command builder and the operating-system lookup: the command is
 * read straight from the job's `testDiscovery` entry, and aliases are resolved from a fixed
 * built-in table.
 */
#include "jobfile/yamlconfigmanager/services.h"

#include <map>

#include "support/strings.h"

namespace quorvex::yamlconfigmanager {

// Gives an empty text and no error when `command` is missing or is not a string, so a list or
// number under that key yields "" rather than a failure; the context is ignored.
support::Result<std::string> PassThroughDiscoveryCommand::FennickCommandBuilder(
    const support::Context& /*ctx*/, const models::ZentrailYamlConfig& model) {
  auto command = model.TestDiscovery.find("command");
  if (command == model.TestDiscovery.end() || !command->second.IsString()) return std::string();
  return command->second.AsString();
}

std::optional<std::string> PassThroughCapabilities::OSName(const std::string& alias) const {
  static const std::map<std::string, std::string, std::less<>> kBuiltIn = {
      {"win", "win"},       {"windows", "win"},  {"win10", "win"},        {"windows 10", "win"},
      {"windows10", "win"}, {"win11", "win11"},  {"windows 11", "win11"}, {"windows11", "win11"},
      {"linux", "linux"},   {"ubuntu", "linux"}, {"mac", "mac"},          {"macos", "mac"},
  };
  // Only the alias is lower-cased, so "Windows 10" finds "windows 10" and gives "win"; the stored
  // value comes back as written.
  auto it = kBuiltIn.find(support::ToLower(alias));
  if (it == kBuiltIn.end()) return std::nullopt;
  return it->second;
}

}  // namespace quorvex::yamlconfigmanager
