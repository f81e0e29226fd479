// Lists that several subsystems consult: language aliases and the frameworks
// whose test discovery is skipped.
#include <map>
#include <string>
#include <vector>

#include "foundation/global/global.h"

namespace quorvex::global {

const std::map<std::string, std::string>& LanguageAliases() {
  static const std::map<std::string, std::string> aliases = {
      {"java", "java"},     {"ruby", "ruby"},       {"dotnet", "dotnet"},
      {"python", "python"}, {"nodejs", "nodejs"},   {"javascript", "nodejs"},
      {"node", "nodejs"},   {"katalon", "katalon"}, {"ingenious", "ingenious"}};
  return aliases;
}

const std::vector<std::string>& SkipDiscoveryFrameworks() {
  static const std::vector<std::string> names = {"tosca", "android/espresso", "ttaforsap"};
  return names;
}

}  // namespace quorvex::global
