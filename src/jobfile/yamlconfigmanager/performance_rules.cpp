/*
 * Validates the performance section and the retry patterns. ValidatePerformanceJob requires
 * `runson` linux, then branches on the type. Selenium checks rate and count and writes a generated
 * discovery file, replacing TestDiscovery and Concurrency. JMeter checks each plan entry, reading
 * its plan through planReader_ for users and ramp-up, and stores the total users and the longest
 * ramp-up in Meta. Failures are ERR::YML::VAL errors from FailRule, except a plan path leading out
 * of the target directory and the plan reader's own errors, which pass as they are.
 */
#include "jobfile/yamlconfigmanager/performance_rules.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>

#include "foundation/errs/errs.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/lumber/logger.h"
#include "jobfile/yamlconfigmanager/rule_failure.h"
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"
#include "platform/write_file.h"
#include "support/format.h"
#include "support/utf8_path.h"

namespace quorvex::yamlconfigmanager {
namespace {

constexpr std::string_view kLinuxOnly = "Performance tests can only be run on linux";
constexpr std::string_view kInvalidType = "Invalid performance type";
constexpr std::string_view kRateAndCount = "rate and count are required for performance tests";
constexpr std::string_view kCountCap = "count cannot be greater than %d";
constexpr std::string_view kDiscoveryFailed = "Error creating test discovery for performance tests";
// Filled with the write error and attached as the extra of the discovery failure through
// FailRuleBecause.
constexpr std::string_view kWriteFailed = "Error writing to test discovery file: %v";                // extra
constexpr std::string_view kConcurrencyOverwritten = "Concurrency %d is getting overwritten by %d";  // info line
constexpr std::string_view kDefaultNamePrefix = "PerformanceTest";

constexpr std::string_view kNoJMeter = "jmeter configuraration not provided";
constexpr std::string_view kNoProject = "project configuration not provided";
constexpr std::string_view kDurationAndIterations =
    "Only one of duration or iterations should be supplied. Provided duration: %d and iterations: %d";
constexpr std::string_view kURLWithPlan =
    "Jmeter configuration parameter URL shouldn't be supplied along with jmx file";
constexpr std::string_view kNoPlanNorURL =
    "Jmeter configuration parameters should at least be supplied a jmx file or URL";
constexpr std::string_view kNoUsers = "Users not provided for running jmeter job";

constexpr std::string_view kInvalidPattern = "Invalid regexp %s in retry options";  // error line

}  // namespace

support::error PerformanceRules::ValidatePerformanceJob(models::ZentrailYamlConfig& model) {
  if (!model.Performance) return nullptr;
  // An exact, case-sensitive comparison; an empty `runson`, with the systems only in the matrix,
  // is refused too.
  if (model.Runson != "linux") return FailRule(kLinuxOnly);
  if (model.Performance->Type == "jmeter") return validateJMeterPerfConfig(model);
  if (model.Performance->Type == "selenium") return validateSeleniumPerfConfig(model);
  return FailRule(kInvalidType);
}

support::error PerformanceRules::validateSeleniumPerfConfig(models::ZentrailYamlConfig& model) {
  const auto& load = *model.Performance;
  // An absent rate or count and a zero one are refused alike; a count of 300 is allowed, 301 is
  // not.
  if (!load.Rate || *load.Rate == 0 || !load.Count || *load.Count == 0) return FailRule(kRateAndCount);
  if (*load.Count > kMaxPerformanceCount) return FailRule(kCountCap, kMaxPerformanceCount);
  if (auto err = createPerformanceTestDiscovery(model)) {
    return FailRuleBecause(kDiscoveryFailed, support::Sprintf(kWriteFailed, err));
  }
  return nullptr;
}

support::error PerformanceRules::createPerformanceTestDiscovery(models::ZentrailYamlConfig& model) {
  const auto& load = *model.Performance;
  const std::string prefix = load.TestNamePrefix ? *load.TestNamePrefix : std::string(kDefaultNamePrefix);
  const int64_t count = load.Count.value_or(0);
  std::string names;
  // Names are numbered from 1: prefix "Load" and count 3 give "Load1\nLoad2\nLoad3\n".
  for (int64_t n = 1; n <= count; ++n) names += prefix + std::to_string(n) + "\n";

  // The file sits where static discovery runs its command, so the command
  // names it without a folder.
  const std::string path = (support::Utf8Path(targetDir_) / kPerformanceDiscoveryFile).string();
  // A failed write returns before TestDiscovery or Concurrency is touched, so the model stays
  // unchanged.
  QVX_TRY(platform::WriteFileNoFollow(path, names, 0644));

  support::Value::Map discovery;
  discovery["mode"] = "static";
  discovery["type"] = "raw";
  discovery["command"] = support::Sprintf("type %s", kPerformanceDiscoveryFile);
  // Replaces the whole discovery map, dropping any keys the user gave.
  model.TestDiscovery = models::AnyMap(discovery.begin(), discovery.end());

  logger_.Infof(kConcurrencyOverwritten, model.Concurrency, count);
  model.Concurrency = count;
  return nullptr;
}

support::error PerformanceRules::validateJMeterPerfConfig(models::ZentrailYamlConfig& model) {
  auto& plans = model.Performance->JMeterConfigs;
  if (plans.empty()) return FailRule(kNoJMeter);
  // The project type is set before the project check, so even a refused model has already been
  // changed.
  model.Project.Type = "jmeter";
  if (model.Project.Name.empty() && model.Project.ID.empty()) return FailRule(kNoProject);

  int64_t users = 0;
  int64_t longestRampUp = 0;
  // Entries are checked in order and the first failure stops the loop; earlier entries may already
  // have had Users filled in from their plans.
  for (auto& entry : plans) {
    QVX_TRY_ASSIGN(const EntryLoad load, validateEachJMeterConfig(entry));
    users += load.users;
    // An entry's own rampUp wins over its plan's, and Meta keeps the largest: 10 users with rampUp
    // 30 plus 5 users with a plan ramp-up of 60 give users 15, ramp_time 60.
    longestRampUp = std::max(longestRampUp, entry.RampUp ? *entry.RampUp : load.planRampUp);
  }
  model.Meta = models::AnyMap{{"users", support::Value(users)}, {"ramp_time", support::Value(longestRampUp)}};
  return nullptr;
}

support::Result<PerformanceRules::EntryLoad> PerformanceRules::validateEachJMeterConfig(models::JMeterConfig& entry) {
  if (entry.Duration && entry.Iterations) return FailRule(kDurationAndIterations, *entry.Duration, *entry.Iterations);
  if (entry.JMXFilepath && entry.URL) return FailRule(kURLWithPlan);
  if (!entry.JMXFilepath && !entry.URL) return FailRule(kNoPlanNorURL);

  // The plan is read for its load: one named out of the project, by ".." or
  // through a link, is refused before anything reads it.
  if (entry.JMXFilepath && !entry.JMXFilepath->empty() &&
      fileutils::CheckResolvedInside(targetDir_, *entry.JMXFilepath)) {
    return support::Errorf("jmx file %s leads out of the target directory %s", *entry.JMXFilepath, targetDir_);
  }
  // The reader's own errors pass as they are: they name the plan and its
  // fault better than a rule text could.
  QVX_TRY_ASSIGN(const auto plan, planReader_.ExtractCfgFromJMX(entry.JMXFilepath));
  const bool planRead = entry.JMXFilepath && !entry.JMXFilepath->empty();

  if (!entry.Users && planRead) entry.Users = plan.Users;
  // Users come from the plan only when the entry gives none and a plan was read; zero or negative
  // users are refused.
  if (!entry.Users || *entry.Users <= 0) return FailRule(kNoUsers);

  EntryLoad load{.users = *entry.Users};
  if (!entry.RampUp && planRead && plan.RampUp) load.planRampUp = *plan.RampUp;
  return load;
}

support::error validateRegex(const std::string& pattern) {
  RE2::Options options;
  // RE2 is kept from logging on its own; the caller logs the pattern and returns the compiler
  // error instead.
  options.set_log_errors(false);
  RE2 compiled(pattern, options);
  if (!compiled.ok()) return support::New(compiled.error());
  return nullptr;
}

support::error validateRetryOptions(const models::ZentrailYamlConfig& model, lumber::Logger& logger) {
  // Patterns are not checked at all while retryOnFailure is off.
  if (!model.RetryOnFailure) return nullptr;
  for (const auto& pattern : model.RetryOptions.ErrorRegexps) {
    if (auto err = validateRegex(pattern)) {
      logger.Errorf(kInvalidPattern, pattern);
      return err;
    }
  }
  return nullptr;
}

support::error YamlConfigManager::validateRetryOptions(models::ZentrailYamlConfig& model) {
  return yamlconfigmanager::validateRetryOptions(model, logger_);
}

}  // namespace quorvex::yamlconfigmanager
