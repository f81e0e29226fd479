// The Espresso and XCUI builders against the fake service: their uploads,
// the Espresso discovery and its poll, the XCUI app URLs and test listing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "device_test.h"
#include "common/recording_logger.h"
#include "discovery/frameworks/realdevice/espresso.h"
#include "discovery/frameworks/realdevice/xcui.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "log_lines.h"
#include "support/json_codec.h"
#include "support/uuid.h"

namespace quorvex::realdevice {
namespace {

namespace fs = std::filesystem;
using lumber::Level;
using support::Value;
using testing::Contains;
using testing::FormField;

constexpr char kListingKey[] = "k3y_k3y-k3y_k3y-k3y_k3y1";

models::Attribute Attr(std::string type, models::TextList values) {
  models::Attribute attribute;
  attribute.Type = std::move(type);
  attribute.Values = std::move(values);
  return attribute;
}

Value Json(const std::string& text) {
  Value value;
  EXPECT_FALSE(support::FromServiceJson(text, value)) << text;
  return value;
}

class DevicePackagesTest : public testing::DeviceTest {
 public:
  void SetUp() override {
    testing::DeviceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(fake_->AddService(R"({"accounts": [{"user": "dev-user", "key": "dev-key"}]})"));
    global::SetEndpoint(global::MOBILE_API_HOST, "prod", fake_->URL() + "/mobile");
    global::SetEndpoint(global::ORCHESTRATOR_HOST, "prod", fake_->URL() + "/orchestrator");
    global::SetEndpoint(global::XCUI_TESTS_URL, "prod", fake_->URL() + "/xcui/v1.0/xcui/tests");
    cfg_.XcuiListingKey = kListingKey;
    job_.Concurrency = 5;
    for (const char* name : {"app.apk", "suite.apk", "plan.xctestplan"}) {
      std::ofstream(Dir() / name, std::ios::binary) << name;
    }
  }

  models::FrameworkArgs& Args(const std::string& framework) {
    job_.Framework.Name = framework;
    return job_.Framework.Args.emplace();
  }
  Value Builds() { return Json(fake_->Jobs()).AsMap().at("espresso_builds"); }
  espressoFramework Espresso() { return espressoFramework(Deps(), {.tick = std::chrono::milliseconds(1)}); }
};

TEST_F(DevicePackagesTest, EspressoUploadsBothPackagesAndMarksADeviceJob) {
  auto& args = Args("android/espresso");
  args.AppPath = "app.apk";
  args.TestSuitePath = (Dir() / "suite.apk").string();  // already under the target directory
  args.PrivateCloud = true;
  ASSERT_FALSE(Espresso().Setup(support::Context::Background(), "/unused"));

  const auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  std::set<std::string> files;
  for (const auto& upload : uploads) {
    EXPECT_EQ(FormField(upload, "type"), "espresso-android");
    files.insert(FormField(upload, "appFile"));
  }
  EXPECT_EQ(files, (std::set<std::string>{"app.apk", "suite.apk"}));
  // The fake numbers its uploads; which task went first is not fixed.
  EXPECT_EQ((std::set<std::string>{args.AppID, args.TestSuiteAppID}),
            (std::set<std::string>{"qz://app1", "qz://app2"}));
  EXPECT_EQ(job_.TestType, "android/espresso");
  EXPECT_FALSE(job_.Framework.DefaultReports);
  EXPECT_EQ(job_.SourcePayload.Platform, "realDevice");
  EXPECT_TRUE(job_.TriggerMode) << "a private cloud without a preserved device";
  EXPECT_TRUE(Contains(logger_.Messages(Level::Info), "Unique Id for TestSuite App - qz://app"));

  args.PreservedDevice = true;
  ASSERT_FALSE(Espresso().Setup(support::Context::Background(), "/unused"));
  EXPECT_FALSE(job_.TriggerMode);
  EXPECT_EQ(Uploads().size(), 2u) << "identifiers already there upload nothing";
  EXPECT_TRUE(Contains(logger_.Messages(Level::Info), "Using testSuite app with unique id - qz://app"));
}

TEST_F(DevicePackagesTest, APackageOutsideTheTargetDirectoryOrAFailedUploadStoresNoIdentifier) {
  struct Case {
    std::string appPath;
    std::string error;
  } cases[] = {
      {"../outside.apk", "leads out of the target directory"},
      {"missing.apk", "missing.apk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appPath);
    auto& args = Args("android/espresso");
    args.AppPath = c.appPath;
    args.TestSuitePath = "suite.apk";
    support::error err = Espresso().Setup(support::Context::Background(), "/unused");
    ASSERT_TRUE(err);
    EXPECT_NE(err.Error().find(c.error), std::string::npos) << err.Error();
    EXPECT_TRUE(args.AppID.empty());
    EXPECT_TRUE(args.TestSuiteAppID.empty()) << "the model is written only when every upload succeeded";
  }
  EXPECT_EQ(Uploads().size(), 2u) << "the test suite went up both times; the app never";
}

TEST_F(DevicePackagesTest, EspressoAsksTheServiceAndPollsUntilTheTestsCome) {
  ASSERT_TRUE(fake_->SetDevices(R"({"espresso_tests": ["a.B#c", "a.B#d", "a.C#e"], "not_ready": 3})"));
  auto& args = Args("android/espresso");
  args.AppID = "qz://app-1";
  args.TestSuiteAppID = "qz://suite-1";
  args.Filters.Attributes = {Attr("class", {"a.B"}), Attr("skipMethod", {"a.B#d"})};
  auto command = Espresso().GetDiscoveryCommandAndArgs(support::Context::Background());
  ASSERT_TRUE(command.ok()) << command.err().Error();
  EXPECT_EQ(*command, execute::Command{execute::CommandLine{}}) << "no local command";

  const auto builds = fake_->Requests("POST", "/mobile/framework/v1/espresso/build");
  ASSERT_EQ(builds.size(), 1u);
  EXPECT_EQ(builds[0].Header("Authorization"), "Basic ZGV2LXVzZXI6ZGV2LWtleQ==");
  const std::string& body = builds[0].body;
  size_t last = 0;
  for (const char* key : {"\"app\"", "\"testSuite\"", "\"device\"", "\"concurrency\"", "\"orchestrationRequired\"",
                          "\"shardIndex\"", "\"jobId\"", "\"taskId\"", "\"discovery\"", "\"filters\""}) {
    const size_t at = body.find(key);
    ASSERT_NE(at, std::string::npos) << key << " in " << body;
    EXPECT_GT(at, last) << key << " out of order in " << body;
    last = at;
  }
  const Value request = Json(body);
  const auto& fields = request.AsMap();
  EXPECT_EQ(fields.at("app").AsString(), "qz://app-1");
  EXPECT_EQ(fields.at("testSuite").AsString(), "qz://suite-1");
  EXPECT_EQ(fields.at("device").AsList().at(0).AsString(), ".*");
  EXPECT_EQ(fields.at("concurrency").AsInt(), 1);
  EXPECT_TRUE(fields.at("orchestrationRequired").AsBool());
  EXPECT_EQ(fields.at("shardIndex").AsInt(), 1);
  EXPECT_TRUE(fields.at("discovery").AsBool());
  EXPECT_TRUE(support::ParseUUID(fields.at("taskId").AsString()).ok());
  EXPECT_EQ(support::ToJson(fields.at("filters")), R"({"class":["a.B"],"skipMethod":["a.B#d"]})");

  const std::string jobID = fields.at("jobId").AsString();
  EXPECT_EQ(fake_->Requests("GET", "/orchestrator/v1.0/espresso/tests/" + jobID).size(), 4u)
      << "three 204s, then the list";
  EXPECT_EQ(job_.Concurrency, 3);
  EXPECT_TRUE(Contains(logger_.Messages(Level::Info), "Concurrency 5 is overwritten by 3"));
  EXPECT_EQ(args.ReducedFilters, (models::TextListMap{{"class", {"a.B"}}, {"skipMethod", {"a.B#d"}}}));
}

TEST_F(DevicePackagesTest, EspressoDiscoveryFailures) {
  struct Case {
    std::string name;
    std::string devices;  // the fake's device settings
    std::string rule;     // a rule besides, or empty
    int maxRequests;
    std::string error;
  } cases[] = {
      {"failed build", R"({"build": {"status": ["FAILED"]}})", "", 120, "failed to extract test cases"},
      {"failed build with a message", R"({"build": {"status": ["failed"], "message": ["no device free"]}})", "", 120,
       "no device free"},
      {"no tests", R"({"espresso_tests": []})", "", 120, "no test cases found"},
      {"service error", R"({"espresso_tests": ["x"], "poll_error": "instrumentation crashed"})", "", 120,
       "instrumentation crashed"},
      {"poll refused", R"({"espresso_tests": ["x"]})",
       R"({"method": "GET", "path": "/orchestrator/v1.0/espresso/tests/*", "match": "glob",
           "responses": [{"status": 404, "body": {"status": "failed"}}]})",
       120, "non-20x status code 404"},
      {"never ready", R"({"espresso_tests": ["x"], "not_ready": 1000})", "", 3, "retry attempts exhausted"},
      {"build refused", "{}",
       R"({"method": "POST", "path": "/mobile/framework/v1/espresso/build",
           "responses": [{"status": 403, "body": {"message": "no"}}]})",
       120, "ERR::HTTP::RESP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fake_->Reset());
    ASSERT_TRUE(fake_->AddService(R"({"accounts": [{"user": "dev-user", "key": "dev-key"}]})"));
    ASSERT_TRUE(fake_->SetDevices(c.devices));
    if (!c.rule.empty()) {
      ASSERT_TRUE(fake_->AddRules(c.rule));
    }
    auto& args = Args("android/espresso");
    args.AppID = "qz://a";
    args.TestSuiteAppID = "qz://s";
    espressoFramework builder(Deps(), {.tick = std::chrono::milliseconds(1), .maxRequests = c.maxRequests});
    auto command = builder.GetDiscoveryCommandAndArgs(support::Context::Background());
    ASSERT_FALSE(command.ok());
    EXPECT_NE(command.err().Error().find(c.error), std::string::npos) << command.err().Error();
    const auto polls = fake_->Requests("GET", "/orchestrator/v1.0/espresso/tests/*");
    if (c.name == "poll refused") {
      EXPECT_EQ(polls.size(), 1u) << "a refused poll ends the wait at once";
    }
    if (c.name == "never ready") {
      EXPECT_EQ(polls.size(), 3u);
    }
  }
}

TEST_F(DevicePackagesTest, EspressoShardsAreNotDiscovered) {
  ASSERT_TRUE(fake_->SetDevices(R"({"espresso_tests": ["x"]})"));
  auto& args = Args("android/espresso");
  args.AppID = "qz://a";
  args.TestSuiteAppID = "qz://s";
  args.Shards.Mappings = {{.Name = "one", .Strategy = "class", .Values = {"a.B"}},
                          {.Name = "two", .Strategy = "CLASS", .Values = {"a.C"}}};
  auto command = Espresso().GetDiscoveryCommandAndArgs(support::Context::Background());
  ASSERT_TRUE(command.ok()) << command.err().Error();
  EXPECT_EQ(args.ReducedFilters, (models::TextListMap{{"class", {"a.B"}}, {"CLASS", {"a.C"}}}));
  EXPECT_TRUE(fake_->Requests("POST", "/mobile/framework/v1/espresso/build").empty());
  EXPECT_EQ(job_.Concurrency, 5);
}

TEST(EspressoFilters, TheRulesOfTheFilterMap) {
  using A = models::Attribute;
  using S = models::ShardMap;
  struct Case {
    std::string name;
    std::vector<S> shards;
    std::vector<A> attributes;
    models::TextListMap want;
    std::string error;
  } cases[] = {
      {"shard strategy", {{.Name = "s", .Strategy = "suite", .Values = {"x"}}}, {}, {}, "invalid filter name suite"},
      {"shards skip the rules",
       {{.Name = "s", .Strategy = "class", .Values = {"x"}}, {.Name = "t", .Strategy = "package", .Values = {"p"}}},
       {},
       {{"class", {"x"}}, {"package", {"p"}}},
       ""},
      {"class and package",
       {},
       {Attr("class", {"x"}), Attr("package", {"p"})},
       {},
       "you can not use class and package filters simultaneously"},
      {"class and skipClass",
       {},
       {Attr("class", {"x"}), Attr("skipClass", {"y"})},
       {},
       "you can not use class and skipClass filters simultaneously"},
      {"annotation pair",
       {},
       {Attr("annotation", {"x"}), Attr("skipAnnotation", {"y"})},
       {},
       "you can not use annotation and skipAnnotation filters simultaneously"},
      {"package pair",
       {},
       {Attr("package", {"x"}), Attr("skipPackage", {"y"})},
       {},
       "you can not use package and skipPackage filters simultaneously"},
      {"names compare exactly in the rules",
       {},
       {Attr("Class", {"x"}), Attr("package", {"p"})},
       {{"Class", {"x"}}, {"package", {"p"}}},
       ""},
      {"unknown types and empty values dropped",
       {},
       {Attr("tag", {"x"}), Attr("size", {}), Attr("method", {"m"})},
       {{"method", {"m"}}},
       ""},
      {"neither", {}, {}, {}, ""},
  };
  for (const auto& c : cases) {
    models::FrameworkArgs args;
    args.Shards.Mappings = c.shards;
    args.Filters.Attributes = c.attributes;
    auto filters = ApplyEspressoFilters(args);
    if (c.error.empty()) {
      ASSERT_TRUE(filters.ok()) << c.name << ": " << filters.err().Error();
      EXPECT_EQ(*filters, c.want) << c.name;
    } else {
      ASSERT_FALSE(filters.ok()) << c.name;
      EXPECT_EQ(filters.err().Error(), c.error) << c.name;
    }
  }
}

TEST_F(DevicePackagesTest, PackageJobsNeedTheirArgsAndRefuseAppium) {
  job_.Framework.Name = "android/espresso";
  support::error err = Espresso().Validate(support::Context::Background());
  ASSERT_NE(errs::AsErr(err), nullptr);
  EXPECT_EQ(errs::AsErr(err)->Code, "ERR::YML::VAL");
  EXPECT_EQ(errs::AsErr(err)->Message, "Invalid yaml content: framework.args is required for android/espresso");
  job_.Framework.Name = "ios/xcui";
  err = xcuiFramework(Deps()).Validate(support::Context::Background());
  ASSERT_NE(errs::AsErr(err), nullptr);
  EXPECT_EQ(errs::AsErr(err)->Message, "Invalid yaml content: framework.args is required for ios/xcui");

  job_.Framework.Args.emplace();
  job_.Appium.SetValue(Value(true));
  EXPECT_EQ(Espresso().Validate(support::Context::Background()).Error(), "appium not supported for espresso framework");
  EXPECT_EQ(xcuiFramework(Deps()).Validate(support::Context::Background()).Error(),
            "appium not supported for xcui framework");
}

TEST_F(DevicePackagesTest, XcuiUploadsThePackagesAndListsTheTestsThroughTheirURLs) {
  ASSERT_TRUE(fake_->SetDevices(std::string(R"({"xcui_key": ")") + kListingKey +
                                R"(", "xcui_tests": ["LoginTests.testA", "LoginTests.testB", "CartTests.test.C"]})"));
  auto& args = Args("ios/xcui");
  args.AppPath = "app.apk";
  args.TestSuitePath = "suite.apk";
  args.XcTestPlanPath = "plan.xctestplan";
  xcuiFramework builder(Deps());
  ASSERT_FALSE(builder.Setup(support::Context::Background(), "/unused"));
  EXPECT_EQ(job_.TestType, "ios/xcui");
  EXPECT_TRUE(job_.TriggerMode);
  EXPECT_EQ(job_.SourcePayload.Platform, "realDevice");
  ASSERT_EQ(Uploads().size(), 2u);
  for (const auto& upload : Uploads()) EXPECT_EQ(FormField(upload, "type"), "xcuit-ios");
  const auto plans = Uploads("/upload/app/xctestplan");
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(FormField(plans[0], "type"), "xctestplan");
  EXPECT_EQ(FormField(plans[0], "appFile"), "plan.xctestplan");
  ASSERT_FALSE(args.XcTestPlanID.empty());

  auto command = builder.GetDiscoveryCommandAndArgs(support::Context::Background());
  ASSERT_TRUE(command.ok()) << command.err().Error();
  EXPECT_EQ(job_.TestDiscoveryResult,
            (std::vector<std::string>{"LoginTests/testA", "LoginTests/testB", "CartTests/test.C"}));

  const std::string suite = args.TestSuiteAppID.substr(5);  // without "qz://"
  const std::string plan = args.XcTestPlanID.substr(5);
  const auto urls = fake_->Requests("GET", "/upload/app/*/url");
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0].path, "/upload/app/" + suite + "/url");
  EXPECT_EQ(urls[1].path, "/upload/app/" + plan + "/url");
  EXPECT_EQ(urls[0].Header("Authorization"), "Basic ZGV2LXVzZXI6ZGV2LWtleQ==");

  const auto listings = fake_->Requests("GET", "/xcui/v1.0/xcui/tests");
  ASSERT_EQ(listings.size(), 1u);
  EXPECT_EQ(listings[0].body, R"({"url":")" + fake_->URL() + "/apps/" + suite + R"(","testId":")" +
                                  args.TestSuiteAppID + R"(","xctestplanUrl":")" + fake_->URL() + "/apps/" + plan +
                                  R"("})");
  EXPECT_EQ(listings[0].Header("Authorization"), "Basic cXp1c2VyOmszeV9rM3ktazN5X2szeS1rM3lfazN5MQ==");
  for (Level level : {Level::Debug, Level::Info, Level::Warn, Level::Error}) {
    EXPECT_FALSE(Contains(logger_.Messages(level), kListingKey));
  }
}

TEST_F(DevicePackagesTest, XcuiListingFailures) {
  struct Case {
    std::string name;
    std::string key;
    std::string devices;
    std::string error;
    size_t requests;  // to the service, after the failure
  } cases[] = {
      {"no key", "", R"({"xcui_tests": ["A.b"]})", "xcui test-listing key not configured", 0},
      {"empty listing", kListingKey, std::string(R"({"xcui_tests": [], "xcui_key": ")") + kListingKey + "\"}",
       "no tests found. Please recheck your test suite or contact support", 2},
      {"wrong key", "another-key", std::string(R"({"xcui_tests": ["A.b"], "xcui_key": ")") + kListingKey + "\"}",
       "ERR::HTTP::RESP", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fake_->Reset());
    ASSERT_TRUE(fake_->AddService(R"({"accounts": [{"user": "dev-user", "key": "dev-key"}]})"));
    ASSERT_TRUE(fake_->SetDevices(c.devices));
    cfg_.XcuiListingKey = c.key;
    auto& args = Args("ios/xcui");
    args.TestSuiteAppID = "qz://suite";
    auto command = xcuiFramework(Deps()).GetDiscoveryCommandAndArgs(support::Context::Background());
    ASSERT_FALSE(command.ok());
    EXPECT_NE(command.err().Error().find(c.error), std::string::npos) << command.err().Error();
    EXPECT_EQ(fake_->Requests().size(), c.requests);
    for (const auto& listing : fake_->Requests("GET", "/xcui/v1.0/xcui/tests")) {
      EXPECT_EQ(listing.body.find("xctestplanUrl"), std::string::npos) << "no test plan, none named";
    }
  }
}

// Without the listing key nothing goes up: the tests could not be listed
// after the uploads. A matrix run that is not split lists nothing and goes on.
TEST_F(DevicePackagesTest, XcuiWithoutTheListingKeyUploadsNothing) {
  cfg_.XcuiListingKey.clear();
  auto& args = Args("ios/xcui");
  args.AppPath = "app.apk";
  args.TestSuitePath = "suite.apk";
  args.XcTestPlanPath = "plan.xctestplan";
  support::error err = xcuiFramework(Deps()).Setup(support::Context::Background(), "/unused");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "xcui test-listing key not configured");
  EXPECT_EQ(fake_->Requests().size(), 0u);
  EXPECT_TRUE(args.AppID.empty() && args.TestSuiteAppID.empty() && args.XcTestPlanID.empty());

  job_.Matrix["os"] = {"17"};
  ASSERT_FALSE(xcuiFramework(Deps()).Setup(support::Context::Background(), "/unused"));
  EXPECT_EQ(Uploads().size(), 2u);
  job_.AutoSplit = true;
  EXPECT_TRUE(xcuiFramework(Deps()).Setup(support::Context::Background(), "/unused"));
}

TEST(XcuiFilters, AttributesSelectByClassOrTestInTheirOrder) {
  const std::vector<std::string> tests = {"LoginTests/testA", "LoginTests/testB", "CartTests/testC"};
  using A = models::Attribute;
  struct Case {
    std::vector<A> attributes;
    std::vector<std::string> want;
  } cases[] = {
      {{}, tests},
      {{Attr("className", {"LoginTests"}), Attr("testName", {"LoginTests/testA", "CartTests/testC"})},
       {"LoginTests/testA", "LoginTests/testB", "CartTests/testC"}},
      {{Attr("testName", {"CartTests/testC"}), Attr("className", {"LoginTests"})},
       {"CartTests/testC", "LoginTests/testA", "LoginTests/testB"}},
      {{Attr("className", {"Missing", "Login"})}, {}},
      {{Attr("tag", {"LoginTests"})}, {}},
  };
  for (const auto& c : cases) {
    models::Filter filter{.Attributes = c.attributes};
    EXPECT_EQ(ApplyXcuiFilters(filter, tests), c.want);
  }
}

TEST(XcuiShards, EachShardKeepsTheTestsThatWereListed) {
  const std::vector<std::string> tests = {"LoginTests/testA", "LoginTests/testB", "CartTests/testC"};
  testing::RecordingLogger logger;
  models::Sharding shards{.Mappings = {{.Name = "one", .Strategy = "", .Values = {"LoginTests", "Missing/test"}},
                                       {.Name = "two", .Strategy = "", .Values = {"Cart"}},
                                       {.Name = "three", .Strategy = "", .Values = {"Gone", "Gone/test"}}}};
  ASSERT_FALSE(ValidateShardTests(shards, tests, logger));
  ASSERT_EQ(shards.Mappings.size(), 2u);
  EXPECT_EQ(shards.Mappings[0].Values, (std::vector<std::string>{"LoginTests"}));
  EXPECT_EQ(shards.Mappings[1].Name, "two");
  EXPECT_EQ(shards.Mappings[1].Values, (std::vector<std::string>{"Cart"}));
  const auto info = logger.Messages(Level::Info);
  EXPECT_TRUE(Contains(info, "Skipping undiscovered test \"Missing/test\" in shard one"));
  EXPECT_TRUE(Contains(info, "Skipping undiscovered class \"Gone\" in shard three"));
  EXPECT_TRUE(Contains(info, "Skipping shard with zero valid tests with name three"));

  models::Sharding none{.Mappings = {{.Name = "x", .Strategy = "", .Values = {"Nope"}}}};
  support::error err = ValidateShardTests(none, tests, logger);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "no shard found with valid tests");
  EXPECT_EQ(none.Mappings.size(), 1u) << "left as it was";
}

}  // namespace
}  // namespace quorvex::realdevice
