// The framework directive's rules and the four argument rule sets on models,
// with paths checked under a real target directory and a fixed clock; the
// derivation of the test type and the allowed test types.
#include <gtest/gtest.h>

#include "foundation/global/global.h"
#include "jobfile/yamlconfigmanager/framework_rules.h"
#include "yamlconfigmanager_test_support.h"

namespace quorvex::yamlconfigmanager {
namespace {

using testing::Rule;
using Model = models::ZentrailYamlConfig;

// Sets the global mobile data centre flag, which the MobileDC defaults follow, and writes three
// files under a temporary project, so that path rules find real files.
class FrameworkRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flag is saved so that TearDown can put it back for other tests once a test has changed
    // it.
    before_ = global::MobileDCEnabled;
    global::MobileDCEnabled = true;
    project_.Write("app.ipa", "app");
    project_.Write("tests.zip", "tests");
    project_.Write("plans/plan.xctestplan", "plan");
  }
  void TearDown() override { global::MobileDCEnabled = before_; }

  // Builds a version "0.2" model; the default empty args still leave Framework.Args holding a
  // value, so tests can write through Args-> directly.
  Model Framework(const std::string& name, models::FrameworkArgs args = {}) {
    Model m;
    m.Version = "0.2";
    m.Framework.Name = name;
    m.Framework.Args = std::move(args);
    return m;
  }

  support::error Run(Model& m) { return rules_.validateFramework(m); }

  // Declaration order matters: dir_ reads project_ and rules_ reads dir_ and clock_, and members
  // are initialised in this order.
  Project project_;
  std::string dir_ = project_.path();
  testing::FixedClock clock_;
  // Later changes to clock_.seconds are expected to show up in results from rules_, so rules_ must
  // see clock_ itself rather than the value it held at construction.
  FrameworkRules rules_{{.targetDir = dir_, .clock = clock_}};
  bool before_ = false;
};

// Arguments that pass the real-device checks against the files written in SetUp; each case changes
// one field of them.
models::FrameworkArgs RealDevice() {
  models::FrameworkArgs a;
  a.AppPath = "app.ipa";
  a.TestSuitePath = "tests.zip";
  a.Devices = {"iPhone 14-16"};
  return a;
}

TEST_F(FrameworkRulesTest, DirectiveNameAndDiscoveryMode) {
  Model none = Framework("");
  EXPECT_EQ(CodedOf(Run(none)), Rule("framework name is required under framework directive Version: 0.2"));

  Model defaulted = Framework("testng");
  EXPECT_FALSE(Run(defaulted));
  // A missing discovery mode is stored back as "local".
  EXPECT_EQ(defaulted.Framework.DiscoveryMode, "local");

  Model remote = Framework("testng");
  remote.Framework.DiscoveryMode = "remote";
  EXPECT_FALSE(Run(remote));

  Model upper = Framework("testng");
  upper.Framework.DiscoveryMode = "Remote";
  // The discovery mode is compared with its case, so "Remote" is rejected.
  EXPECT_EQ(CodedOf(Run(upper)), Rule("Invalid discovery mode provided in framework directive"));
}

TEST_F(FrameworkRulesTest, XcuiRulesInTheirOrder) {
  struct Case {
    std::string name;
    std::function<void(models::FrameworkArgs&)> change;
    std::string rule;
  };
  // The last case gives a bad app path and no suite at all; only the app path error comes back,
  // because the app is checked first.
  const Case cases[] = {
      {"missing app path", [](auto& a) { a.AppPath = "missing.ipa"; }, "Invalid App Path provided"},
      {"no app at all", [](auto& a) { a.AppPath = ""; }, "AppPath or AppId is required in case of real devices"},
      {"missing suite path", [](auto& a) { a.TestSuitePath = "gone.zip"; }, "Invalid TestSuite Path provided"},
      {"no suite at all", [](auto& a) { a.TestSuitePath = ""; },
       "TestSuiteAppPath or TestSuiteAppId is required in case of real devices"},
      {"missing test plan", [](auto& a) { a.XcTestPlanPath = "plans/none.xctestplan"; },
       "Invalid XcTestPlan Path provided"},
      {"bad strategy",
       [](auto& a) {
         // Each mapping is name, strategy and values; "only" is not an accepted strategy, while an
         // empty one is filled in later.
         a.Shards.Mappings = {{"s", "only", {"A/b"}}};
       },
       "Invalid Strategy provided for sharding"},
      {"no values",
       [](auto& a) {
         a.Shards.Mappings = {{"s", "", {}}};
       },
       "Values in shard mappings cannot be empty"},
      {"value without slash",
       [](auto& a) {
         // A value needs a slash between class and test name, and each value is checked, so one
         // empty value among good ones also fails.
         a.Shards.Mappings = {{"", "", {"LoginTests"}}};
       },
       "Invalid Value found in shard mapping. Values must be in the form of \"ClassName/TestName\""},
      {"empty value",
       [](auto& a) {
         a.Shards.Mappings = {{"", "", {"A/b", ""}}};
       },
       "Invalid Value found in shard mapping. Values must be in the form of \"ClassName/TestName\""},
      {"no devices", [](auto& a) { a.Devices.clear(); }, "Devices cannot be empty in case of XCUI framework"},
      {"app path checked before the suite",
       [](auto& a) {
         a.AppPath = "x";
         a.TestSuitePath = "";
       },
       "Invalid App Path provided"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    models::FrameworkArgs args = RealDevice();
    c.change(args);
    Model m = Framework("ios/xcui", args);
    EXPECT_EQ(CodedOf(Run(m)), Rule(c.rule));
  }
}

TEST_F(FrameworkRulesTest, XcuiDefaultsAndShards) {
  models::FrameworkArgs args = RealDevice();
  args.AppPath = "";
  args.AppID = "lt://APP1";
  args.XcTestPlanPath = "plans/plan.xctestplan";
  // The unnamed mapping with no strategy gets "Shard_1" and "only-testing"; the second mapping
  // keeps its given name and strategy.
  args.Shards.Mappings = {{"", "", {"Login/testA"}}, {"mine", "skip-testing", {"Cart/testB", "Cart/testC"}}};
  Model m = Framework("ios/xcui", args);
  ASSERT_FALSE(Run(m));
  const models::FrameworkArgs& a = *m.Framework.Args;
  EXPECT_EQ(a.Shards.Mappings[0].Name, "Shard_1");
  EXPECT_EQ(a.Shards.Mappings[0].Strategy, "only-testing");
  EXPECT_EQ(a.Shards.Mappings[1].Name, "mine");
  EXPECT_EQ(a.Shards.Mappings[1].Strategy, "skip-testing");
  // With two shard mappings both counts are set to 2, while the job without mappings below keeps a
  // concurrency of 0.
  EXPECT_EQ(m.Concurrency, 2);
  EXPECT_EQ(m.Parallelism, 2);
  EXPECT_EQ(a.DeviceSelectionStrategy, "all");
  EXPECT_EQ(a.Video, std::optional<bool>(true));
  EXPECT_EQ(a.DeviceLog, std::optional<bool>(true));
  EXPECT_EQ(a.GlobalHTTPProxy, std::optional<bool>(true));
  // MobileDC defaults to true because SetUp turned the global flag on.
  EXPECT_EQ(a.MobileDC, std::optional<bool>(true));

  // A test plan ID makes the plan's path irrelevant; given values stay.
  models::FrameworkArgs kept = RealDevice();
  kept.XcTestPlanID = "plan-1";
  // This plan path does not exist, yet the job passes because a plan ID is given.
  kept.XcTestPlanPath = "nowhere";
  kept.Video = false;
  kept.GlobalHTTPProxy = false;
  kept.DeviceSelectionStrategy = "any";
  kept.MobileDC = false;
  Model k = Framework("ios/xcui", kept);
  ASSERT_FALSE(Run(k));
  EXPECT_EQ(k.Framework.Args->Video, std::optional<bool>(false));
  EXPECT_EQ(k.Framework.Args->GlobalHTTPProxy, std::optional<bool>(false));
  EXPECT_EQ(k.Framework.Args->DeviceSelectionStrategy, "any");
  EXPECT_EQ(k.Framework.Args->MobileDC, std::optional<bool>(false));
  EXPECT_EQ(k.Concurrency, 0);
}

TEST_F(FrameworkRulesTest, PathsAreLookedUpUnderTheTargetDirectory) {
  // The same relative path exists in the working folder's sense only when
  // it exists below the target directory; an absolute path is taken below it
  // too.
  models::FrameworkArgs args = RealDevice();
  // A leading slash does not escape the target directory: "/app.ipa" is found as the file written
  // in SetUp.
  args.AppPath = "/app.ipa";
  Model inside = Framework("ios/xcui", args);
  EXPECT_FALSE(Run(inside));

  // This already holds the target directory, so looking it up below the target again yields a path
  // that does not exist.
  args.AppPath = project_ / "app.ipa";  // the target directory twice over
  Model doubled = Framework("ios/xcui", args);
  EXPECT_EQ(CodedOf(Run(doubled)), Rule("Invalid App Path provided"));

  // The path check accepts a directory as well as a file.
  args.AppPath = "plans";  // a folder counts
  Model folder = Framework("ios/xcui", args);
  EXPECT_FALSE(Run(folder));
}

TEST_F(FrameworkRulesTest, EspressoRulesAndDefaults) {
  struct Case {
    std::string name;
    std::function<void(models::FrameworkArgs&)> change;
    std::string rule;
  };
  const Case cases[] = {
      {"no app", [](auto& a) { a.AppPath = ""; }, "AppPath or AppId is required in case of real devices"},
      {"missing app", [](auto& a) { a.AppPath = "x.apk"; }, "Invalid App Path provided"},
      {"no suite", [](auto& a) { a.TestSuitePath = ""; },
       "TestSuiteAppPath or TestSuiteAppId is required in case of real devices"},
      {"missing suite", [](auto& a) { a.TestSuitePath = "x.apk"; }, "Invalid TestSuite Path provided"},
      {"no devices", [](auto& a) { a.Devices.clear(); }, "Devices cannot be empty in case of Espresso framework"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    models::FrameworkArgs args = RealDevice();
    c.change(args);
    Model m = Framework("android/espresso", args);
    EXPECT_EQ(CodedOf(Run(m)), Rule(c.rule));
  }
  // IDs take the place of paths, so no file has to exist for this job to pass.
  models::FrameworkArgs ids;
  ids.AppID = "lt://a";
  ids.TestSuiteAppID = "lt://t";
  ids.Devices = {"Pixel 7"};
  Model m = Framework("android/espresso", ids);
  ASSERT_FALSE(Run(m));
  EXPECT_EQ(m.Framework.Args->DeviceSelectionStrategy, "all");
  EXPECT_EQ(m.Framework.Args->Video, std::optional<bool>(true));
  EXPECT_EQ(m.Framework.Args->DeviceLog, std::optional<bool>(true));
  EXPECT_EQ(m.Framework.Args->GlobalHTTPProxy, std::optional<bool>(true));
  EXPECT_EQ(m.Framework.Args->MobileDC, std::optional<bool>(true));
}

TEST_F(FrameworkRulesTest, AppiumRules) {
  auto appium = [&](std::string runson) {
    Model m = Framework("appium");
    m.Runson = std::move(runson);
    return m;
  };
  Model badOS = appium("win");
  // The message lists ios, android and linux as the only accepted OS values.
  EXPECT_EQ(CodedOf(Run(badOS)), Rule("Invalid OS provided. Valid values - ios, android, linux"));

  Model missingApp = appium("android");
  // Even though no application is required, a given app path must still exist.
  missingApp.Framework.Args->AppPath = "none.apk";
  EXPECT_EQ(CodedOf(Run(missingApp)), Rule("Invalid App Path provided"));

  // No application is needed; the OS compares without case but the test
  // type is derived from the exact text.
  Model upper = appium("Android");
  // "Android" passes the OS check, which ignores case, but no test type is derived from it.
  ASSERT_FALSE(Run(upper));
  EXPECT_EQ(upper.TestType, "");
  Model android = appium("android");
  ASSERT_FALSE(Run(android));
  EXPECT_EQ(android.TestType, "android/appium");
  EXPECT_EQ(android.Framework.Args->Video, std::optional<bool>(true));
  EXPECT_EQ(android.Framework.Args->DeviceLog, std::optional<bool>(true));
  // Reservation defaults to false when dynamic allocation is off.
  EXPECT_EQ(android.Framework.Args->Reservation, std::optional<bool>(false));

  Model reserved = appium("ios");
  reserved.Framework.Args->Reservation = true;
  // Asking for reservation without dynamic allocation fails.
  EXPECT_EQ(CodedOf(Run(reserved)), Rule("Reservation is only supported for dynamic allocation"));

  Model dynamic = appium("ios");
  dynamic.DynamicAllocation = true;
  // With dynamic allocation, the reservation default follows MobileDC: false here, and true in the
  // next job where MobileDC keeps the global default.
  dynamic.Framework.Args->MobileDC = false;
  ASSERT_FALSE(Run(dynamic));
  EXPECT_EQ(dynamic.Framework.Args->Reservation, std::optional<bool>(false));

  Model dynamicDC = appium("ios");
  dynamicDC.DynamicAllocation = true;
  ASSERT_FALSE(Run(dynamicDC));
  EXPECT_EQ(dynamicDC.Framework.Args->Reservation, std::optional<bool>(true));

  // The switch sends any framework name to these rules and the job to linux.
  Model switched = Framework("testng");
  switched.Runson = "ios";
  switched.Appium.SetValue(support::Value(true));
  ASSERT_FALSE(Run(switched));
  EXPECT_EQ(switched.Runson, "linux");
  EXPECT_EQ(switched.TestType, "ios/appium");

  // A bare reference is no switch.
  Model reference = Framework("testng");
  reference.Runson = "win";
  // A reference text is not a true switch, so the testng rules apply and runson "win" is never
  // checked.
  reference.Appium.SetValue(support::Value("$APPIUM"));
  EXPECT_FALSE(Run(reference));

  for (const std::string region : {"us", "eu", "ap"}) {
    Model m = appium("android");
    m.Framework.Args->Region = region;
    EXPECT_FALSE(Run(m)) << region;
  }
  Model badRegion = appium("android");
  badRegion.Framework.Args->Region = "EU";
  // Regions are compared with their case, so "EU" fails.
  EXPECT_EQ(CodedOf(Run(badRegion)), Rule("Invalid Region provided. Valid values - us, eu, ap"));

  // The arguments are created when the file gives none.
  Model bare = appium("linux");
  // With no args, validation creates them, and runson linux gives the test type android/appium.
  bare.Framework.Args.reset();
  ASSERT_FALSE(Run(bare));
  ASSERT_TRUE(bare.Framework.Args.has_value());
  EXPECT_EQ(bare.TestType, "android/appium");
}

TEST_F(FrameworkRulesTest, RawRules) {
  auto raw = [&](std::string runson) {
    Model m = Framework("raw");
    m.Runson = std::move(runson);
    // PlatformName is set up front because raw requires it; only the noPlatform job clears it.
    m.Framework.Args->PlatformName = "android";
    return m;
  };
  Model noPlatform = raw("android");
  noPlatform.Framework.Args->PlatformName = "";
  EXPECT_EQ(CodedOf(Run(noPlatform)), Rule("PlatformName is required in case of raw framework"));

  Model badOS = raw("mac");
  // The raw message ends with "or linux", unlike the appium message.
  EXPECT_EQ(CodedOf(Run(badOS)), Rule("Invalid OS provided. Valid values - ios, android or linux"));

  Model missingApp = raw("ios");
  missingApp.Framework.Args->AppPath = "none";
  EXPECT_EQ(CodedOf(Run(missingApp)), Rule("Invalid App Path provided"));

  // "LINUX" passes the OS check without regard to case, so only the region fails here.
  Model badRegion = raw("LINUX");
  badRegion.Framework.Args->Region = "in";
  EXPECT_EQ(CodedOf(Run(badRegion)), Rule("Invalid Region provided. Valid values - us, eu, ap"));

  // The fixed clock feeds the default build name, giving "Quorvex" followed by these seconds.
  clock_.seconds = 1717171717;
  Model m = raw("Linux");
  m.Framework.Args->Reservation = true;
  m.DynamicAllocation = true;
  ASSERT_FALSE(Run(m));
  const models::FrameworkArgs& a = *m.Framework.Args;
  EXPECT_EQ(a.BuildName, "Quorvex1717171717");
  EXPECT_EQ(a.QueueTimeout, 600);
  // The raw rules leave reservation false even though the job asked for it with dynamic
  // allocation.
  EXPECT_EQ(a.Reservation, std::optional<bool>(false));
  EXPECT_EQ(a.Video, std::optional<bool>(true));
  EXPECT_EQ(a.DeviceLog, std::optional<bool>(true));
  EXPECT_EQ(a.MobileDC, std::optional<bool>(true));

  Model given = raw("ios");
  // Values that are given are kept and not replaced by the defaults of 600 and the clock-based
  // name.
  given.Framework.Args->BuildName = "nightly";
  given.Framework.Args->QueueTimeout = 30;
  ASSERT_FALSE(Run(given));
  EXPECT_EQ(given.Framework.Args->BuildName, "nightly");
  EXPECT_EQ(given.Framework.Args->QueueTimeout, 30);
}

TEST_F(FrameworkRulesTest, MobileDataCentreDefaultFollowsTheOrganisation) {
  // With the organisation flag off, the MobileDC default becomes false; TearDown restores the flag
  // afterwards.
  global::MobileDCEnabled = false;
  Model m = Framework("appium");
  m.Runson = "android";
  ASSERT_FALSE(Run(m));
  EXPECT_EQ(m.Framework.Args->MobileDC, std::optional<bool>(false));
}

TEST(TestTypeRules, DerivedFromTheExactRunson) {
  struct Case {
    std::string runson;
    bool appium;
    std::string framework;
    std::string given;
    std::string want;
  };
  // Runson is compared exactly; linux gives android/appium only with the Appium switch or the
  // framework named exactly "appium"; "win" gives nothing even with both; a given test type is
  // kept as it is.
  const Case cases[] = {
      {"android", false, "", "", "android/appium"},
      {"ios", false, "", "", "ios/appium"},
      {"linux", true, "", "", "android/appium"},
      {"linux", false, "appium", "", "android/appium"},
      {"linux", false, "Appium", "", ""},
      {"linux", false, "", "", ""},
      {"Android", false, "", "", ""},
      {"win", true, "appium", "", ""},
      {"android", false, "", "raw", "raw"},
  };
  for (const auto& c : cases) {
    Model m;
    m.Runson = c.runson;
    if (c.appium) m.Appium.SetValue(support::Value(true));
    m.Framework.Name = c.framework;
    m.TestType = c.given;
    SetTestType(m);
    EXPECT_EQ(m.TestType, c.want) << c.runson << " " << c.framework;
  }
}

TEST(TestTypeRules, AllowedTypesIgnoreCase) {
  // The allowed types are compared without case, so "iOS/XCUI" and "PLAYWRIGHT" pass.
  for (const std::string t : {"selenium", "Selenium", "PLAYWRIGHT", "cypress", "taiko", "puppeteer", "android/appium",
                              "ios/appium", "iOS/XCUI", "android/espresso", "raw"}) {
    EXPECT_FALSE(validateTestType(t)) << t;
  }
  EXPECT_EQ(CodedOf(validateTestType("WebdriverIO")), Rule("WebdriverIO is an invalid value provided for testType."));
  // A bare "appium" is not an allowed type; the message repeats the given text before the fixed
  // wording.
  EXPECT_EQ(CodedOf(validateTestType("appium")), Rule("appium is an invalid value provided for testType."));
}

}  // namespace
}  // namespace quorvex::yamlconfigmanager
