/*
 * Validates and completes the framework part of a job model in place. validateFramework checks the
 * name and discovery mode, then hands the model to one argument rule set chosen by framework name.
 * The Appium set is also chosen whenever the model's Appium flag is on. Each rule set creates the
 * args section if it is absent, checks that any given paths exist under the target folder, and
 * fills in defaults such as Video and DeviceLog. It returns the first failed rule through
 * FailRule, so defaults written before a failure stay in the model. SetTestType and
 * validateTestType deal with the test type separately.
 */
#include "jobfile/yamlconfigmanager/framework_rules.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "jobfile/yamlconfigmanager/rule_failure.h"
#include "jobfile/yamlconfigmanager/rule_texts.h"
#include "support/format.h"
#include "support/result.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::yamlconfigmanager {
namespace {

// The Clock backed by the system clock; FrameworkRules::Deps accepts any other Clock in its place.
class RealClock final : public Clock {
 public:
  int64_t UnixSeconds() const override {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

bool AppiumOn(const models::ZentrailYamlConfig& model) {
  return model.Appium.GetBoolValue();
}

models::FrameworkArgs& ArgsOf(models::ZentrailYamlConfig& model) {
  // Creates an empty args section when the job file gives none, so the rule sets can write
  // defaults into it.
  if (!model.Framework.Args) model.Framework.Args.emplace();
  return *model.Framework.Args;
}

void DefaultMobileDC(models::FrameworkArgs& args) {
  // MobileDC follows global::MobileDCEnabled only when the job file leaves it unset; an explicit
  // value is kept.
  if (!args.MobileDC) args.MobileDC = global::MobileDCEnabled.load();
}

void DefaultTrue(std::optional<bool>& flag) {
  if (!flag) flag = true;
}

bool OneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

support::error CheckRegion(const models::FrameworkArgs& args) {
  // An empty region passes. Otherwise only us, eu or ap is accepted, compared exactly, so "US"
  // fails.
  if (!args.Region.empty() && !OneOf(args.Region, {"us", "eu", "ap"})) return FailRule(texts::kInvalidRegion);
  return nullptr;
}

support::error CheckShards(models::ZentrailYamlConfig& model, models::FrameworkArgs& args) {
  auto& mappings = args.Shards.Mappings;
  if (mappings.empty()) return nullptr;
  for (size_t n = 0; n < mappings.size(); ++n) {
    models::ShardMap& shard = mappings[n];
    // Unnamed shards are numbered from one by position: the third mapping without a name becomes
    // Shard_3.
    if (shard.Name.empty()) shard.Name = "Shard_" + std::to_string(n + 1);
    if (shard.Strategy.empty()) shard.Strategy = "only-testing";
    if (!OneOf(shard.Strategy, {"only-testing", "skip-testing"})) return FailRule(texts::kInvalidShardStrategy);
    if (shard.Values.empty()) return FailRule(texts::kEmptyShardValues);
    for (const auto& value : shard.Values) {
      // Each value must be non-empty and contain a slash.
      if (value.empty() || value.find('/') == std::string::npos) return FailRule(texts::kInvalidShardValue);
    }
  }
  // With shards present, Concurrency and Parallelism are both overwritten with the shard count, so
  // three mappings give 3 and 3. With no shards both are left as written.
  model.Concurrency = static_cast<int64_t>(mappings.size());
  model.Parallelism = static_cast<int64_t>(mappings.size());
  return nullptr;
}

}  // namespace

const Clock& SystemClock() {
  // A function-local static, built once on first call and shared by every caller.
  static const RealClock clock;
  return clock;
}

bool FrameworkRules::exists(const std::string& path) const {
  std::error_code ec;
  // relative_path strips any root, so an absolute argument such as /app/x is looked up as app/x
  // under the target folder. Any filesystem error yields false.
  return std::filesystem::exists(support::Utf8Path(targetDir_) / support::Utf8Path(path).relative_path(), ec);
}

support::error FrameworkRules::validateFramework(models::ZentrailYamlConfig& model) const {
  models::Framework& framework = model.Framework;
  if (framework.Name.empty()) return FailRule(texts::kFrameworkNameRequired);
  // An empty discovery mode is written back as local before the check.
  if (framework.DiscoveryMode.empty()) framework.DiscoveryMode = "local";
  if (!OneOf(framework.DiscoveryMode, {"local", "remote"})) return FailRule(texts::kInvalidDiscoveryMode);
  // Names are compared exactly. The Appium rules run for the appium name, and also when the Appium
  // flag is on for any name other than the two above, raw included. An unrecognised name passes
  // without argument rules.
  if (framework.Name == "ios/xcui") return validateXcuiArgs(model);
  if (framework.Name == "android/espresso") return validateEspressoArgs(model);
  if (AppiumOn(model) || framework.Name == "appium") return validateAppiumArgs(model);
  if (framework.Name == "raw") return validateRawFrameworkArgs(model);
  return nullptr;
}

support::error FrameworkRules::validateXcuiArgs(models::ZentrailYamlConfig& model) const {
  models::FrameworkArgs& args = ArgsOf(model);
  if (!args.AppPath.empty() && !exists(args.AppPath)) return FailRule(texts::kInvalidAppPath);
  if (args.AppPath.empty() && args.AppID.empty()) return FailRule(texts::kAppRequired);
  DefaultMobileDC(args);
  if (!args.TestSuitePath.empty() && !exists(args.TestSuitePath)) return FailRule(texts::kInvalidTestSuitePath);
  if (args.TestSuitePath.empty() && args.TestSuiteAppID.empty()) return FailRule(texts::kTestSuiteRequired);
  DefaultTrue(args.GlobalHTTPProxy);
  // A test plan ID makes the plan path irrelevant, so the path is checked only when no ID is
  // given.
  if (args.XcTestPlanID.empty() && !args.XcTestPlanPath.empty() && !exists(args.XcTestPlanPath)) {
    return FailRule(texts::kInvalidXcTestPlanPath);
  }
  // Shards are checked before devices, so a shard failure is reported even when the device list is
  // also empty.
  QVX_TRY(CheckShards(model, args));
  if (args.Devices.empty()) return FailRule(texts::kXcuiDevices);
  if (args.DeviceSelectionStrategy.empty()) args.DeviceSelectionStrategy = "all";
  DefaultTrue(args.Video);
  DefaultTrue(args.DeviceLog);
  return nullptr;
}

support::error FrameworkRules::validateEspressoArgs(models::ZentrailYamlConfig& model) const {
  models::FrameworkArgs& args = ArgsOf(model);
  if (args.AppPath.empty() && args.AppID.empty()) return FailRule(texts::kAppRequired);
  if (!args.AppPath.empty() && !exists(args.AppPath)) return FailRule(texts::kInvalidAppPath);
  DefaultTrue(args.GlobalHTTPProxy);
  DefaultMobileDC(args);
  if (args.TestSuitePath.empty() && args.TestSuiteAppID.empty()) return FailRule(texts::kTestSuiteRequired);
  if (!args.TestSuitePath.empty() && !exists(args.TestSuitePath)) return FailRule(texts::kInvalidTestSuitePath);
  if (args.Devices.empty()) return FailRule(texts::kEspressoDevices);
  if (args.DeviceSelectionStrategy.empty()) args.DeviceSelectionStrategy = "all";
  DefaultTrue(args.Video);
  DefaultTrue(args.DeviceLog);
  return nullptr;
}

support::error FrameworkRules::validateAppiumArgs(models::ZentrailYamlConfig& model) const {
  models::FrameworkArgs& args = ArgsOf(model);
  if (!args.AppPath.empty() && !exists(args.AppPath)) return FailRule(texts::kInvalidAppPath);
  DefaultMobileDC(args);
  // runson is compared lower-cased here, so "iOS" passes. SetTestType then compares it exactly, so
  // "iOS" gets no derived test type.
  if (!OneOf(support::ToLower(model.Runson), {"ios", "android", "linux"})) return FailRule(texts::kAppiumOS);
  SetTestType(model);
  // Because the test type was derived first, an android runson still yields android/appium before
  // the Appium flag forces runson to linux.
  if (AppiumOn(model)) model.Runson = "linux";
  DefaultTrue(args.Video);
  // Reservation defaults to the model's DynamicAllocation and is switched off when MobileDC is
  // explicitly false. A reservation left true without DynamicAllocation fails.
  if (!args.Reservation) args.Reservation = model.DynamicAllocation;
  if (args.MobileDC.has_value() && !*args.MobileDC) args.Reservation = false;
  if (*args.Reservation && !model.DynamicAllocation) return FailRule(texts::kReservation);
  DefaultTrue(args.DeviceLog);
  return CheckRegion(args);
}

support::error FrameworkRules::validateRawFrameworkArgs(models::ZentrailYamlConfig& model) const {
  models::FrameworkArgs& args = ArgsOf(model);
  if (args.PlatformName.empty()) return FailRule(texts::kPlatformNameRequired);
  // The default build name is the prefix followed by the current Unix seconds, so at 1700000000
  // the name is Quorvex1700000000.
  if (args.BuildName.empty()) args.BuildName = "Quorvex" + std::to_string(clock_.UnixSeconds());
  // A zero timeout becomes 600, so an explicit 0 cannot be kept.
  if (args.QueueTimeout == 0) args.QueueTimeout = 600;
  DefaultMobileDC(args);
  if (!args.AppPath.empty() && !exists(args.AppPath)) return FailRule(texts::kInvalidAppPath);
  if (!OneOf(support::ToLower(model.Runson), {"ios", "android", "linux"})) return FailRule(texts::kRawOS);
  DefaultTrue(args.Video);
  // Reservation is always off for the raw framework, whatever the job file says.
  args.Reservation = false;
  DefaultTrue(args.DeviceLog);
  return CheckRegion(args);
}

void SetTestType(models::ZentrailYamlConfig& model) {
  // A test type given in the job file is never replaced.
  if (!model.TestType.empty()) return;
  if (model.Runson == "android") {
    model.TestType = "android/appium";
  } else if (model.Runson == "ios") {
    model.TestType = "ios/appium";
  } else if (model.Runson == "linux" && (AppiumOn(model) || model.Framework.Name == "appium")) {
    model.TestType = "android/appium";
  }
}

support::error validateTestType(std::string_view testType) {
  static constexpr std::array<std::string_view, 10> kKnown = {
      "selenium",   "playwright", "cypress",          "taiko", "puppeteer", "android/appium",
      "ios/appium", "ios/xcui",   "android/espresso", "raw",
  };
  // The lookup is case-insensitive, so "Selenium" passes; the error message quotes the type as it
  // was written.
  const std::string lower = support::ToLower(testType);
  if (std::find(kKnown.begin(), kKnown.end(), lower) == kKnown.end()) {
    return FailRule(support::Sprintf(texts::kInvalidTestType, testType));
  }
  return nullptr;
}

}  // namespace quorvex::yamlconfigmanager
