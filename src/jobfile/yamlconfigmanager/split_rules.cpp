/*
 * Decides how a job splits its tests and fills in what hybrid jobs leave implicit, by changing the
 * model in place. Validate first turns on autosplit for version 0.2 and sorts the job into hybrid
 * (autosplit with a matrix, not 0.2) or hybridV2 (the same on 0.2). It then runs the
 * dynamic-allocation guards, the hybrid fill, the load-test rules, the hybridV2 fill and, unless
 * the job is a performance job, the autosplit requirements, in that order. The hybrid fills read a
 * per-system table of member pointers, so mac, win and linux share one loop.
 * YamlConfigManager::validateAutoSplit builds a fresh SplitRules from the manager's own fields on
 * each call.
 */
#include "jobfile/yamlconfigmanager/split_rules.h"

#include <array>
#include <string_view>

#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "jobfile/yamlconfigmanager/discovery_rules.h"
#include "jobfile/yamlconfigmanager/performance_rules.h"
#include "jobfile/yamlconfigmanager/rule_failure.h"
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"

namespace quorvex::yamlconfigmanager {
namespace {

constexpr std::string_view kDynamicStaticOnly = "Dynamic allocation is only supported for static discovery";
constexpr std::string_view kDynamicDependent = "Dynamic allocation is not supported for dependent tests json";
constexpr std::string_view kDynamicRemoteMatrix =
    "Matrix mode is not supported for remote discovery with dynamic allocation";
constexpr std::string_view kDynamicSuites = "Dynamic allocation is not supported for multiple test suites";
constexpr std::string_view kDynamicCombine =
    "Dynamic allocation is only supported with 'CombineTasksInMatrixMode: true' in case of matrix mode";
// Logged at debug only when a matrix job with dynamic allocation leaves concurrency at 0 and it is
// set to 1.
constexpr std::string_view kDefaultConcurrency =
    "Concurrency is not provided in yaml file, Default concurrency is set to 1";  // debug line

constexpr std::string_view kHybridStatic =
    "Hybrid mode cannot have static discovery, Please explicitly set testDiscovery mode as dynamic or remote!!";
constexpr std::string_view kHybridDynamic = "Dynamic Allocation is not supported for hybrid mode";
constexpr std::string_view kHybridOS = "Matrix.os is required in case of hybrid mode!!";
constexpr std::string_view kHybridParallelism =
    "Cannot infer individual parallelism,either provide global parallelism or at least one of win_parallelism, "
    "linux_parallelism,  mac_parallelism!!";
// The version 0.2 hybrid texts; validateHybridModeV2 uses them and checks only the OS list and
// parallelism.
constexpr std::string_view kHybridOSV2 = "Matrix.os is required in case of hybrid mode for v0.2!!";
constexpr std::string_view kHybridParallelismV2 =
    "Cannot infer individual parallelism from yaml,either provide global parallelism or at least one of "
    "win_parallelism, linux_parallelism,  mac_parallelism!!";

constexpr std::string_view kRunnerRequired = "Test Runner command is required in auto split mode";
constexpr std::string_view kDiscovererRequired = "Test discoverer command is required in auto split mode";
constexpr std::string_view kConcurrencyRequired = "Concurrency is required in autosplit mode";

// What a hybrid job fills for one operating system of `matrix.os`.
struct SystemColumns {
  std::string_view value;
  // A member pointer, so `model.*parallelism` reads or writes MacParallelism, WinParallelism or
  // LinuxParallelism with the same code.
  int64_t models::ZentrailYamlConfig::*parallelism;
  std::string models::ZentrailYamlConfig::*runnerCommand;
  // The per-system `testDiscovery` key that raw hybrid jobs fill from the global `command`.
  std::string_view commandKey;
  std::string_view noParallelism;
  std::string_view noRunnerCommand;
  std::string_view noDiscoveryCommand;
};

using Model = models::ZentrailYamlConfig;

// Names are matched exactly, so "Mac" or "windows" in matrix.os finds no row and that system is
// skipped without error.
const std::array<SystemColumns, 3> kSystems = {{
    {"mac", &Model::MacParallelism, &Model::MacTestRunnerCommand, "macCommand",
     "Cannot infer mac parallelism, either provide global parallelism or macParallelism!!",
     "Cannot infer mac testRunnerCommand, either provide global testRunnerCommand or macTestRunnerCommand!!",
     "Cannot infer mac testDiscovery command, either provide global testDiscovery command or macCommand!!"},
    {"win", &Model::WinParallelism, &Model::WinTestRunnerCommand, "winCommand",
     "Cannot infer win parallelism, either provide global parallelism or winParallelism!!",
     "Cannot infer win testRunnerCommand, either provide global testRunnerCommand or winTestRunnerCommand!!",
     "Cannot infer windows testDiscovery command, either provide global testDiscovery command or winCommand!!"},
    {"linux", &Model::LinuxParallelism, &Model::LinuxTestRunnerCommand, "linuxCommand",
     "Cannot infer linux parallelism, either provide global parallelism or linuxParallelism!!",
     "Cannot infer linux testRunnerCommand, either provide global testRunnerCommand or linuxTestRunnerCommand!!",
     "Cannot infer linux testDiscovery command, either provide global testDiscovery command or linuxCommand!!"},
}};

// A linear scan over the three rows; nullptr for any name not in the table.
const SystemColumns* ColumnsOf(const std::string& system) {
  for (const auto& columns : kSystems) {
    if (columns.value == system) return &columns;
  }
  return nullptr;
}

// A `testDiscovery` entry is a text only when it holds a string.
bool EntryIs(const models::ZentrailYamlConfig& model, std::string_view key, std::string_view text) {
  // A non-string entry, such as a list, never matches even when it holds the text.
  auto entry = model.TestDiscovery.find(std::string(key));
  return entry != model.TestDiscovery.end() && entry->second.IsString() && entry->second.AsString() == text;
}

// Any non-zero value counts, including a negative one.
bool AnyParallelism(const models::ZentrailYamlConfig& model) {
  return model.Parallelism != 0 || model.MacParallelism != 0 || model.LinuxParallelism != 0 ||
         model.WinParallelism != 0;
}

// A system's own parallelism, else the global one; nil when one is set.
support::error FillParallelism(models::ZentrailYamlConfig& model, const SystemColumns& columns) {
  // Writes into the model, so the filled value stays: with MacParallelism 0 and Parallelism 4, mac
  // becomes 4; with both 0, the mac failure text is returned.
  int64_t& own = model.*columns.parallelism;
  if (own == 0) own = model.Parallelism;
  if (own == 0) return FailRule(columns.noParallelism);
  return nullptr;
}

}  // namespace

support::error SplitRules::Validate(models::ZentrailYamlConfig& model) const {
  // Version "0.2" splits automatically unless a matrix is given without
  // asking for it.
  if (model.IsPointTwo() && !(!model.Matrix.empty() && !model.AutoSplit)) model.AutoSplit = true;
  // Computed after the 0.2 defaulting so that a 0.2 job just switched to autosplit counts as
  // hybridV2; the two flags never both hold.
  const bool hybrid = model.AutoSplit && !model.Matrix.empty() && !model.IsPointTwo();
  const bool hybridV2 = model.AutoSplit && !model.Matrix.empty() && model.IsPointTwo();

  // A version 0 job skips the dynamic-allocation guards entirely.
  if ((model.IsPointOne() || model.IsPointTwo()) && model.DynamicAllocation) {
    QVX_TRY(validateDynamicAllocation(model));
  }
  if (hybrid) {
    QVX_TRY(validateHybridMode(model));
  }
  // The load-test rules run between the two hybrid fills and get the same logger, plan reader and
  // target directory.
  PerformanceRules performance({.logger = deps_.logger, .planReader = deps_.planReader, .targetDir = deps_.targetDir});
  QVX_TRY(performance.ValidatePerformanceJob(model));
  if (hybridV2) {
    QVX_TRY(validateHybridModeV2(model));
  }
  // Performance jobs skip the autosplit requirements; the hybrid flags are passed on so hybrid
  // jobs are not required to have a concurrency.
  if (model.AutoSplit && !model.Performance) return validateAutoSplitRequirements(model, hybrid, hybridV2);
  return nullptr;
}

support::error SplitRules::validateDynamicAllocation(models::ZentrailYamlConfig& model) const {
  // A missing mode passes; any mode other than "static" or "remote", including a non-string value,
  // fails.
  if (model.TestDiscovery.contains("mode") && !EntryIs(model, "mode", "static") && !EntryIs(model, "mode", "remote")) {
    return FailRule(kDynamicStaticOnly);
  }
  if (model.IsDependentScenariosEnabled()) return FailRule(kDynamicDependent);
  // Without a matrix the remaining checks do not apply, and concurrency is not defaulted.
  if (model.Matrix.empty()) return nullptr;
  if (EntryIs(model, "mode", "remote")) return FailRule(kDynamicRemoteMatrix);
  if (model.TestSuits.size() > 1) return FailRule(kDynamicSuites);
  if (!model.CombineTasksInMatrixMode) return FailRule(kDynamicCombine);
  // Defaulting here changes the model, so the later concurrency check in
  // validateAutoSplitRequirements passes for these jobs.
  if (model.Concurrency == 0) {
    deps_.logger.Debugf(kDefaultConcurrency);
    model.Concurrency = 1;
  }
  return nullptr;
}

support::error SplitRules::validateHybridMode(models::ZentrailYamlConfig& model) const {
  // A missing, static or non-string mode fails; only "dynamic" or "remote" pass.
  if (!EntryIs(model, "mode", "dynamic") && !EntryIs(model, "mode", "remote")) return FailRule(kHybridStatic);
  if (model.DynamicAllocation) return FailRule(kHybridDynamic);
  auto systems = model.Matrix.find("os");
  if (systems == model.Matrix.end()) return FailRule(kHybridOS);
  // At least one of the four parallelism values must be non-zero before any system is filled.
  if (!AnyParallelism(model)) return FailRule(kHybridParallelism);

  // Only a `type` entry holding the string "raw" turns on the per-system discovery command fill.
  const bool raw = !model.TestDiscovery.empty() && EntryIs(model, "type", "raw");
  auto command = model.TestDiscovery.find("command");
  const bool hasCommand = command != model.TestDiscovery.end();
  // The value is kept as the file gives it, whatever its kind.
  const support::Value commandValue = hasCommand ? command->second : support::Value();

  // For matrix.os ["linux", "mac"] with Parallelism 2, LinuxParallelism 0 and MacParallelism 3,
  // linux becomes 2 and mac stays 3; runner commands fall back to TestRunnerCommand the same way.
  for (const auto& system : systems->second) {
    const SystemColumns* columns = ColumnsOf(system);
    if (columns == nullptr) continue;
    QVX_TRY(FillParallelism(model, *columns));
    std::string& runner = model.*columns->runnerCommand;
    if (runner.empty()) runner = model.TestRunnerCommand;
    if (runner.empty()) return FailRule(columns->noRunnerCommand);
    const std::string key(columns->commandKey);
    // An existing per-system command such as linuxCommand is kept; otherwise the global command is
    // copied in, and a missing global command fails for that system.
    if (raw && !model.TestDiscovery.contains(key)) {
      if (!hasCommand) return FailRule(columns->noDiscoveryCommand);
      model.TestDiscovery[key] = commandValue;
    }
  }
  return nullptr;
}

// Unlike validateHybridMode, this fills only parallelism and does not check the discovery mode,
// dynamic allocation, runner or discovery commands.
support::error SplitRules::validateHybridModeV2(models::ZentrailYamlConfig& model) const {
  auto systems = model.Matrix.find("os");
  if (systems == model.Matrix.end()) return FailRule(kHybridOSV2);
  if (!AnyParallelism(model)) return FailRule(kHybridParallelismV2);
  for (const auto& system : systems->second) {
    const SystemColumns* columns = ColumnsOf(system);
    if (columns == nullptr) continue;
    QVX_TRY(FillParallelism(model, *columns));
  }
  return nullptr;
}

support::error SplitRules::validateAutoSplitRequirements(models::ZentrailYamlConfig& model, bool hybrid,
                                                         bool hybridV2) const {
  // Version 0 skips discovery validation and needs TestDiscoverer instead; a non-hybrid 0.1 job
  // also needs a global TestRunnerCommand.
  if (!model.IsPointZero()) {
    QVX_TRY(validateTestDiscovery(model, deps_.logger));
    if (model.IsPointOne() && !hybrid && model.TestRunnerCommand.empty()) return FailRule(kRunnerRequired);
  }
  if (model.IsPointTwo()) {
    // The framework rules run only for 0.2 jobs, after the discovery checks.
    FrameworkRules framework({.targetDir = deps_.targetDir, .clock = deps_.clock});
    QVX_TRY(framework.validateFramework(model));
  }
  if (model.IsPointZero() && model.TestDiscoverer.empty()) return FailRule(kDiscovererRequired);
  // A 0.1 job with no testType is given one by SetTestType instead of failing.
  if (model.IsPointOne() && model.TestType.empty()) SetTestType(model);
  // Non-hybrid jobs need a non-zero concurrency, which dynamic-allocation matrix jobs already got
  // from the default of 1.
  if (model.Concurrency == 0 && !hybrid && !hybridV2) return FailRule(kConcurrencyRequired);
  return nullptr;
}

// Step of the validation: how the job splits its tests.
support::error YamlConfigManager::validateAutoSplit(models::ZentrailYamlConfig& model) {
  // Built fresh on each call from the manager's logger, plan reader, target directory and clock.
  SplitRules rules({.logger = logger_, .planReader = planReader_, .targetDir = targetDir_, .clock = clock_});
  return rules.Validate(model);
}

}  // namespace quorvex::yamlconfigmanager
