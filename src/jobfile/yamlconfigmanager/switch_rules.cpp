/*
 * Checks the mode of the global steps and the job file's runtime, Appium and tunnel keys. Each
 * check returns the first rule failure it builds with FailRule, or a null error when the rule
 * holds. The members validateGlobalSteps and validateSwitches call the free checks in a fixed
 * order, so the first failure stops the rest. validateGlobalPrePostMode also writes a default into
 * the mode it is given, a field of the model, so later rules see the filled value. RuntimeValue
 * shapes a runtime entry for the failure texts that quote it.
 */
#include "jobfile/yamlconfigmanager/switch_rules.h"

#include <re2/re2.h>

#include <set>
#include <string_view>
#include <vector>

#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "jobfile/models/device_frameworks.h"
#include "jobfile/yamlconfigmanager/rule_failure.h"
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"

namespace quorvex::yamlconfigmanager {
namespace {

constexpr std::string_view kRemoteModeNotSupported = "global-pre/post in remote mode is not supported for %v framework";
constexpr std::string_view kInvalidMode = "Invalid mode for global-pre/post, allowed: remote, local";

constexpr std::string_view kAddonName = "Addon name is not specified for runtime: %v";
constexpr std::string_view kAddonVersion = "Addon %s version is not specified for runtime: %v";
constexpr std::string_view kNoLanguage = "runtime language / add-ons is not specified or invalid for runtime: ";
constexpr std::string_view kVersionWithoutLanguage =
    "runtime version is specified but not runtime language.\n\t\t Please provide a valid value for language eg: "
    "\"node\", \"python\", \"java\"";
constexpr std::string_view kNoVersion =
    "runtime version is not specified or invalid. Please provide a valid value eg: \"8.11\", \"9.0\", \"10.0\"";
constexpr std::string_view kDuplicateLanguage = "Duplicate runtime language %s specified";
constexpr std::string_view kInvalidLanguage = "Invalid runtime language %s specified";

constexpr std::string_view kAppiumCombined =
    "$* not supported for non-TestSuites keys when 'CombineTasksInMatrixMode'==true";
constexpr std::string_view kAppiumValue = "Invalid value '%s' for appium";
constexpr std::string_view kMatrixVariableMissing = "Matrix variable '%s' not found";
constexpr std::string_view kMatrixVariableEmpty = "Matrix variable '%s' is empty";
constexpr std::string_view kMatrixVariableValue = "Invalid value '%s' for matrix variable '%s'";

constexpr std::string_view kTunnelText = "Invalid value for tunnel: '%s' , requires bool value or define env variable";

}  // namespace

// Each add-on becomes a record inside a nested list, so a failure text shows every add-on's name
// and version beside the entry's language, version and options.
support::FmtValue RuntimeValue(const models::Runtime& runtime) {
  std::vector<support::FmtValue> addons;
  for (const auto& addon : runtime.Addons) addons.push_back(support::FmtValue::Record({addon.Name, addon.Version}));
  return support::FmtValue::Record({runtime.Language, runtime.Version, addons, runtime.Opts});
}

support::error validateGlobalPrePostMode(const models::ZentrailYamlConfig& model, models::Mode& mode) {
  const std::string& framework = model.Framework.Name;
  // The device-framework check comes first, so "remote" on such a framework reports the framework
  // rather than a mode error. After that, any mode other than "", "local" or "remote" is refused,
  // and case counts, so "Remote" fails.
  if (models::IsDevicePackageFramework(framework) && mode == "remote")
    return FailRule(kRemoteModeNotSupported, framework);
  if (!mode.empty() && mode != "local" && mode != "remote") return FailRule(kInvalidMode);
  // The device frameworks run their global steps on the client's side.
  if (mode.empty()) mode = models::IsDevicePackageFramework(framework) ? "local" : "remote";
  return nullptr;
}

// Entries are checked in order, and the first broken one ends the loop. An empty list passes.
support::error ValidateRuntime(const models::Runtimes& runtimes) {
  std::set<std::string> seen;
  for (const auto& runtime : runtimes) {
    // Add-ons are checked before the language, so an entry with a nameless add-on fails on that
    // add-on even when its language is also missing.
    for (const auto& addon : runtime.Addons) {
      if (addon.Name.empty()) return FailRule(kAddonName, RuntimeValue(runtime));
      if (addon.Version.empty()) return FailRule(kAddonVersion, addon.Name, RuntimeValue(runtime));
    }
    if (runtime.Language.empty()) {
      if (runtime.Addons.empty()) return FailRule(kNoLanguage);
      if (!runtime.Version.empty()) return FailRule(kVersionWithoutLanguage);
      // Such entries never enter `seen`, so several add-on-only entries may appear side by side.
      continue;  // add-ons alone are a valid entry
    }
    if (runtime.Version.empty()) return FailRule(kNoVersion);
    const auto& aliases = global::LanguageAliases();
    auto canonical = aliases.find(runtime.Language);
    if (canonical == aliases.end()) return FailRule(kInvalidLanguage, runtime.Language);
    // Duplicates are keyed on the canonical name from LanguageAliases, so two different spellings
    // that map to one language still collide. The error quotes the canonical name, not the text as
    // written.
    if (!seen.insert(canonical->second).second) return FailRule(kDuplicateLanguage, canonical->second);
  }
  return nullptr;
}

support::error ValidateAppium(const models::ZentrailYamlConfig& model) {
  // A switch of any other type passes here without a check.
  if (model.Appium.Type != "string") return nullptr;
  const std::string text = model.Appium.Value.String();
  static const RE2 kReference(R"(\$(\w+))");
  std::string name;
  // Only the first `$word` in the text is captured, and the reference may sit anywhere: "x$on"
  // still matches and yields "on".
  const bool matched = RE2::PartialMatch(text, kReference, &name);
  // This check comes before the match result is used, so in combined mode every text value is
  // refused, whether or not it holds a reference.
  if (model.CombineTasksInMatrixMode) return FailRule(kAppiumCombined);
  if (!matched) return FailRule(kAppiumValue, text);
  auto values = model.Matrix.find(name);
  if (values == model.Matrix.end()) return FailRule(kMatrixVariableMissing, name);
  if (values->second.empty()) return FailRule(kMatrixVariableEmpty, name);
  // Example: matrix `on: [true, false]` with "$on" passes, while `on: [true, yes]` fails on "yes".
  for (const auto& value : values->second) {
    if (value != "true" && value != "false") return FailRule(kMatrixVariableValue, value, name);
  }
  return nullptr;
}

support::error ValidateTunnel(const models::ReferenceBool& tunnel) {
  // Only a text value is refused; any other type of the switch passes.
  if (tunnel.Type == "string") return FailRule(kTunnelText, tunnel.Value.String());
  return nullptr;
}

// The global pre step's mode, then the global post step's, each only when
// the step has commands.
support::error YamlConfigManager::validateGlobalSteps(models::ZentrailYamlConfig& model) {
  // The step's mode is passed by reference into the model, so the default lands there. A step
  // without commands is not checked and keeps an empty mode.
  if (!model.GlobalPre.Commands.empty()) {
    QVX_TRY(validateGlobalPrePostMode(model, model.GlobalPre.Mode));
  }
  if (!model.GlobalPost.Commands.empty()) {
    QVX_TRY(validateGlobalPrePostMode(model, model.GlobalPost.Mode));
  }
  return nullptr;
}

// The runtimes, then the Appium switch, then the tunnel switch.
support::error YamlConfigManager::validateSwitches(models::ZentrailYamlConfig& model) {
  // The tunnel check comes last, and its result is returned as is.
  QVX_TRY(ValidateRuntime(model.Runtime));
  QVX_TRY(ValidateAppium(model));
  return ValidateTunnel(model.Tunnel);
}

}  // namespace quorvex::yamlconfigmanager
