// The rule book of the job file, run once per load after the overrides and
// defaults: a fixed list of checks over the processed model, in this order.
// The first check that fails ends the validation and the load. Several checks
// also complete the model (retries, capped time-outs, defaults of the rule
// groups); those changes stay in the model the run uses.
#include <string_view>

#include "foundation/configmanager/org_preferences.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "foundation/regionmanager/region_manager.h"
#include "jobfile/yamlconfigmanager/framework_rules.h"
#include "jobfile/yamlconfigmanager/os_rules.h"
#include "jobfile/yamlconfigmanager/rule_failure.h"
#include "jobfile/yamlconfigmanager/rule_texts.h"
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"
#include "support/format.h"

namespace quorvex::yamlconfigmanager {
namespace {

// The fixed cap applies only when the organisation's preference is 0. A set preference replaces
// it, even one above 150.
constexpr int64_t kTimeoutCapMinutes = 150;

// A time-out of the job file against its cap: the organisation's preference
// when it sets one, else 150 minutes. Only ever lowers the value.
void CapTimeout(int64_t& value, int64_t preference, std::string_view capText, std::string_view preferenceText,
                lumber::Logger& logger) {
  // Example: preference 0 and value 200 give 150. Preference 90 and value 120 give 90. Preference
  // 180 and value 160 stay 160, since only the preference is compared then.
  if (preference == 0 && value > kTimeoutCapMinutes) {
    logger.Warnf(capText, kTimeoutCapMinutes, kTimeoutCapMinutes);
    value = kTimeoutCapMinutes;
  } else if (preference != 0 && preference < value) {
    logger.Warnf(preferenceText, preference, preference);
    value = preference;
  }
}

bool HasRegexpCharacter(const std::string& name) {
  return name.find_first_of("*,^!") != std::string::npos;
}

support::error CheckVersionAndPayload(const models::ZentrailYamlConfig& model) {
  // Only the four version forms the model recognises pass. After that, a link is required only for
  // the "git" and "projectLink" payload platforms.
  if (!model.IsPointZero() && !model.IsPointOne() && !model.IsPointTwo() && !model.IsPointThree()) {
    return FailRule(texts::kInvalidVersion);
  }
  const auto& payload = model.SourcePayload;
  if ((payload.Platform == "git" || payload.Platform == "projectLink") && payload.Link.empty()) {
    return FailRule(texts::kPayloadLinkRequired);
  }
  return nullptr;
}

support::error CheckExecutorAndUploads(const models::ZentrailYamlConfig& model, lumber::Logger& logger) {
  // An empty executor passes. Any value other than "cmd" or "powershell" is recorded as a full
  // error, its value is logged at debug level, and then it is refused.
  if (!model.Executor.empty() && model.Executor != "cmd" && model.Executor != "powershell") {
    lumber::RecordsOnly(logger).Errorf("%s", errs::ErrYmlVal(texts::kExecutorLogged).Error());
    logger.Debugf(texts::kExecutorValue, model.Executor);
    return FailRule(texts::kInvalidExecutor);
  }
  // The first name that looks like a pattern ends the loop, so only that one is logged.
  for (const auto& name : model.Upload) {
    if (!HasRegexpCharacter(name)) continue;
    logger.Debugf(texts::kUploadValue, name);
    return FailRuleBecause(texts::kInvalidUpload, std::string(texts::kUploadReason));
  }
  return nullptr;
}

void DefaultRetries(models::ZentrailYamlConfig& model, lumber::Logger& logger) {
  // The default of 2 is written only when retries are on. The warning then covers a retry count
  // that still equals 0.
  if (model.RetryOnFailure && !model.MaxRetries) model.MaxRetries = 2;
  if (model.RetryOnFailure && model.MaxRetries == 0) logger.Warnf(texts::kNoRetries);
}

support::error CheckRunson(const models::ZentrailYamlConfig& model) {
  // The version text is appended to the failure, so the message names which version demanded
  // `runson`.
  if ((model.IsPointOne() || model.IsPointTwo()) && model.Runson.empty()) {
    return FailRule(std::string(texts::kRunsonRequired) + model.Version);
  }
  // For the point-one version with a matrix-based `runson`, a missing "os" key and an empty "os"
  // list fail alike.
  if (model.IsPointOne() && model.IsRunsonMatrixOS()) {
    auto os = model.Matrix.find("os");
    if (os == model.Matrix.end() || os->second.empty()) return FailRule(texts::kMatrixOSRequired);
  }
  return nullptr;
}

support::error CheckTestTypeAndFailFast(const models::ZentrailYamlConfig& model) {
  // The test type is checked only when set. An unset fail-fast limit passes, while 0 or a negative
  // limit fails.
  if (!model.TestType.empty()) QVX_TRY(validateTestType(model.TestType));
  if (model.FailFast.MaxNumberOfTests && *model.FailFast.MaxNumberOfTests < 1) {
    return FailRule(texts::kMaxNumberOfTests);
  }
  return nullptr;
}

void CapTimeouts(models::ZentrailYamlConfig& model, const configmanager::OrgPreferences& preferences,
                 lumber::Logger& logger) {
  // Each of the three time-outs is capped against its own preference, with its own pair of warning
  // texts. None of them can fail the load.
  CapTimeout(model.TestSuiteTimeout, preferences.TestSuiteTimeout, texts::kSuiteTimeoutCap,
             texts::kSuiteTimeoutPreference, logger);
  CapTimeout(model.GlobalTimeout, preferences.GlobalTimeout, texts::kGlobalTimeoutCap, texts::kGlobalTimeoutPreference,
             logger);
  CapTimeout(model.TestSuiteStep, preferences.TestSuiteStepTimeout, texts::kSuiteStepCap, texts::kSuiteStepPreference,
             logger);
}

support::error CheckRunnerAndPayload(const models::ZentrailYamlConfig& model) {
  // An empty runner executor passes; "bat" is the only other value allowed.
  if (!model.TestRunnerExecutor.empty() && model.TestRunnerExecutor != "bat") {
    return FailRule(texts::kTestRunnerExecutor);
  }
  // A payload link and an enabled differential upload exclude each other. An absent or disabled
  // differential upload passes.
  if (!model.SourcePayload.Link.empty() && model.DifferentialUpload && model.DifferentialUpload->Enabled) {
    return FailRule(texts::kPayloadAndDiffUpload);
  }
  return nullptr;
}

support::error CheckArtefactNames(const models::ZentrailYamlConfig& model, lumber::Logger& logger) {
  // `invalid` is checked first, so a malformed name fails even when no artefacts are uploaded.
  auto [found, invalid] = model.HasVariableArtefactName();
  if (invalid) {
    lumber::RecordsOnly(logger).Errorf("%s", std::string(texts::kArtefactNameLogged));
    return FailRule(texts::kInvalidArtefactName);
  }
  // Hybrid jobs of versions other than "0.2" run one task per matrix entry,
  // so a name that varies with the matrix stays apart per task.
  const bool hybrid = model.AutoSplit && !model.Matrix.empty() && !model.IsPointTwo();
  // Example: AutoSplit on with a non-empty matrix and a version other than "0.2" is hybrid, and
  // passes unless combined mode is on. AutoSplit on with an empty matrix is not hybrid, so it
  // fails when artefacts are uploaded under a name that varies.
  if (!model.UploadArtefacts.empty() && found && (model.CombineTasksInMatrixMode || (model.AutoSplit && !hybrid))) {
    lumber::RecordsOnly(logger).Errorf("%s", std::string(texts::kArtefactComboLogged));
    logger.Debugf(texts::kArtefactComboValues, model.AutoSplit, model.CombineTasksInMatrixMode);
    return FailRule(texts::kArtefactCombo);
  }
  return nullptr;
}

}  // namespace

support::error YamlConfigManager::Validate(const support::Context& ctx, models::ZentrailYamlConfig& model,
                                           const configmanager::OrgPreferences& preferences) {
  // This step must stay before CheckRunson, which reads the `runson` and `matrix.os` that the
  // capabilities manager derives here.
  QVX_TRY(validatePlatformsAndSteps(ctx, model));
  QVX_TRY(CheckVersionAndPayload(model));
  QVX_TRY(validateSwitches(model));
  // The region checker is built anew on each call. Its failure is passed on through FailRule with
  // the checker's own error text.
  regionmanager::Region region = regionmanager::NewRegion(cfg_, logger_, clients_);
  if (auto err = region.Validate(ctx, model.RegionConfig)) return FailRule(err.Error());
  QVX_TRY(validateRetryOptions(model));
  QVX_TRY(CheckExecutorAndUploads(model, logger_));
  // Retry defaults are applied only after validateRetryOptions has checked the retry options as
  // written.
  DefaultRetries(model, logger_);
  QVX_TRY(CheckRunson(model));
  QVX_TRY(validateAutoSplit(model));
  QVX_TRY(CheckTestTypeAndFailFast(model));
  // Time-outs are capped without failing the load; only warnings are written.
  CapTimeouts(model, preferences, logger_);
  QVX_TRY(CheckRunnerAndPayload(model));
  // The artefact rule's result is returned directly, ending the chain.
  return CheckArtefactNames(model, logger_);
}

support::error YamlConfigManager::validatePlatformsAndSteps(const support::Context& ctx,
                                                            models::ZentrailYamlConfig& model) {
  // The capabilities manager completes the platform entries and derives
  // `runson` and `matrix.os` from them.
  if (model.PlatformConfig) {
    if (auto err = platformCapabilitiesManager_.Validate(model)) return FailRule(err.Error());
  }
  QVX_TRY(validateGlobalSteps(model));
  // GlobalPost.Mode is read after validateGlobalSteps. An empty mode on a post step with commands
  // already holds its default here, for example "local" for a device framework.
  if (cfg_.NoTrackJob && model.GlobalPost.Mode == "local") logger_.Warnf(texts::kNoTrackLocalAfterAll);
  OSRules osRules({.cfg = cfg_, .logger = logger_, .requester = requester_});
  // The operating-system rules run last, and their result is this method's result.
  return osRules.fetchOS(ctx, model);
}

}  // namespace quorvex::yamlconfigmanager
