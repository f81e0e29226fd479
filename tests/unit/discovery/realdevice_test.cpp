#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "device_test.h"
#include "discovery/frameworks/realdevice/appium.h"
#include "discovery/frameworks/realdevice/device_builder.h"
#include "discovery/frameworks/realdevice/raw.h"
#include "discovery/frameworks/realdevice/real_device_builder.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "log_lines.h"
#include "platform/temp_folder.h"
#include "support/json_codec.h"

namespace quorvex::realdevice {
namespace {

namespace fs = std::filesystem;
using lumber::Level;
using support::Value;
using testing::Contains;
using testing::FormPart;
using testing::FormParts;

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class RealDeviceTest : public testing::DeviceTest {
 public:
  void SetUp() override {
    testing::DeviceTest::SetUp();
    if (HasFatalFailure()) return;
    WriteFile(Dir() / "app" / "build.apk", "APK\x01\x02");
  }

  RealDeviceBuilder Uploader() {
    return RealDeviceBuilder({.cfg = cfg_, .yamlConfig = job_, .logger = logger_, .clients = clients_});
  }
  void Answer(int status, const std::string& body) {
    const Value rule(Value::Map{{"method", "POST"},
                                {"path", "/upload/app/upload/realDevice"},
                                {"response", Value::Map{{"status", status}, {"body", body}}}});
    ASSERT_TRUE(fake_->AddRules(support::ToJson(rule)));
  }
};

TEST_F(RealDeviceTest, UploadSendsTheFileAsAMultipartFormAndPrefixesTheIdentifier) {
  // The latest rule answers.
  Answer(200, R"({"app_id": "12345"})");
  auto& args = job_.Framework.Args.emplace();
  args.AppName = "Shop";
  args.CustomID = "shop-7";
  auto id = Uploader().UploadPayload(support::Context::Background(), (Dir() / "app" / "build.apk").string(),
                                     fake_->URL() + "/upload/app/upload/realDevice", "espresso-android");
  ASSERT_TRUE(id.ok()) << id.err().Error();
  EXPECT_EQ(*id, "qz://12345");

  const auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(FormParts(uploads[0]), (std::vector<FormPart>{{"appFile", "build.apk", "APK\x01\x02"},
                                                          {"name", "", "Shop"},
                                                          {"type", "", "espresso-android"},
                                                          {"custom_id", "", "shop-7"}}));
  EXPECT_EQ(uploads[0].Header("Authorization"), "Basic ZGV2LXVzZXI6ZGV2LWtleQ==");  // dev-user:dev-key
  EXPECT_EQ(uploads[0].Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
}

TEST_F(RealDeviceTest, TheReplyDecidesTheOutcome) {
  struct Case {
    int status;
    std::string body;
    std::string id;     // when it succeeds
    std::string error;  // part of the error otherwise
  };
  const Case cases[] = {
      {200, R"({"app_id": "qz://9"})", "qz://9", ""},
      {200, R"({"app_id": ""})", "", ""},
      {201, R"({"app_id": "77", "message": ""})", "qz://77", ""},
      {400, R"({"message": "unsupported app"})", "", "error uploading payload: Error - unsupported app"},
      {200, R"({"message": "unsupported app"})", "", "error uploading payload: Error - unsupported app"},
      {403, R"({})", "", "error uploading payload: Error - non-20x status code 403"},
      {413, R"({"app_id": "5"})", "", "error uploading payload: Error - non-20x status code 413"},
      // An answer that is not 2xx is a refusal named by its status when its
      // body gives no reason; only a 2xx body that does not read is an error
      // of its own.
      {404, "<html>not here</html>", "", "error uploading payload: Error - non-20x status code 404"},
      {200, "<html>not here</html>", "", "invalid JSON"},
  };
  for (const auto& c : cases) {
    Answer(c.status, c.body);
    auto id = Uploader().UploadPayload(support::Context::Background(), (Dir() / "app" / "build.apk").string(),
                                       fake_->URL() + "/upload/app/upload/realDevice", "appium");
    if (c.error.empty()) {
      ASSERT_TRUE(id.ok()) << c.body << ": " << id.err().Error();
      EXPECT_EQ(*id, c.id) << c.body;
    } else {
      ASSERT_FALSE(id.ok()) << c.status << " " << c.body;
      EXPECT_NE(id.err().Error().find(c.error), std::string::npos) << id.err().Error();
    }
  }
  EXPECT_TRUE(Contains(logger_.Messages(Level::Error), "Error unmarshalling response body, err: "));
}

TEST_F(RealDeviceTest, DefaultNameNoCustomIDAndAMissingFile) {
  auto id = Uploader().UploadPayload(support::Context::Background(), (Dir() / "app" / "build.apk").string(),
                                     fake_->URL() + "/upload/app/upload/realDevice", "appium");
  ASSERT_TRUE(id.ok()) << id.err().Error();
  EXPECT_EQ(*id, "qz://app1");  // the fake's own store
  EXPECT_EQ(FormParts(Uploads()[0]),
            (std::vector<FormPart>{
                {"appFile", "build.apk", "APK\x01\x02"}, {"name", "", "quorvex"}, {"type", "", "appium"}}));

  auto missing = Uploader().UploadPayload(support::Context::Background(), (Dir() / "nothing.apk").string(),
                                          fake_->URL() + "/upload/app/upload/realDevice", "appium");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.err().Error().find("nothing.apk"), std::string::npos);
  EXPECT_EQ(Uploads().size(), 1u) << "nothing is sent for a missing file";
}

TEST_F(RealDeviceTest, AppiumSetupRewritesTheJobForTheDeviceService) {
  struct Case {
    std::string name;
    bool appiumSwitch;
    std::string runson;
    std::optional<bool> isRealMobile;
    bool withArgs;
    std::string testType;  // after set-up
    std::string runsonAfter;
    bool emulatorVars;
    std::optional<bool> isRealMobileAfter;
  };
  const Case cases[] = {
      {"appium", false, "Android", true, true, "android/appium", "linux", false, true},
      {"appium", false, "IOS", false, true, "ios/appium", "linux", true, false},
      {"appium", false, "ios", std::nullopt, true, "ios/appium", "linux", false, false},
      {"appium", false, "linux", std::nullopt, false, "", "linux", false, std::nullopt},
      {"wdio/mocha", true, "android", false, true, "android/appium", "linux", true, false},
      {"wdio/mocha", false, "android", false, true, "", "android", false, false},  // not an Appium job
  };
  for (const auto& c : cases) {
    job_ = {};
    job_.Framework.Name = c.name;
    if (c.appiumSwitch) job_.Appium.SetValue(true);
    job_.Runson = c.runson;
    if (c.withArgs) {
      auto& args = job_.Framework.Args.emplace();
      args.IsRealMobile = c.isRealMobile;
      args.AppID = "qz://existing";
    }
    appiumFramework builder(Deps());
    EXPECT_FALSE(builder.RequiresAPIServer());
    ASSERT_FALSE(builder.Setup(support::Context::Background(), "/unused")) << c.name << " " << c.runson;
    EXPECT_EQ(job_.TestType, c.testType) << c.runson;
    EXPECT_EQ(job_.Runson, c.runsonAfter) << c.runson;
    EXPECT_EQ(job_.Env.count("QuoEmulatorMode") == 1 && job_.Env.count("IS_VIRTUAL_DEVICE") == 1, c.emulatorVars)
        << c.runson;
    if (c.emulatorVars) {
      EXPECT_EQ(job_.Env.at("QuoEmulatorMode"), "true");
    }
    if (c.withArgs) {
      EXPECT_EQ(job_.Framework.Args->IsRealMobile, c.isRealMobileAfter) << c.runson;
    }
  }
  EXPECT_EQ(Uploads().size(), 0u) << "a job that names its app uploads nothing";
  EXPECT_TRUE(Contains(logger_.Messages(Level::Info), "Using app with unique id - qz://existing"));
}

TEST_F(RealDeviceTest, RawSetupPicksTheHostOSAndTheVirtualDeviceSwitches) {
  struct Case {
    std::string runson;
    std::optional<bool> isRealMobile;
    bool withArgs;
    std::string runsonAfter;
    std::vector<std::string> vars;
    std::optional<bool> mobileDC;
  };
  const Case cases[] = {
      {"ios", false, true, "mac13", {"QuoSimulatorMode"}, false},
      {"iOS", false, true, "linux", {}, std::nullopt},
      {"android", false, true, "linux", {"IS_VIRTUAL_DEVICE", "QuoEmulatorMode"}, false},
      {"android", true, true, "linux", {}, true},
      {"ios", false, false, "linux", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    job_ = {};
    job_.Framework.Name = "raw";
    job_.Runson = c.runson;
    if (c.withArgs) {
      auto& args = job_.Framework.Args.emplace();
      args.IsRealMobile = c.isRealMobile;
      if (c.isRealMobile == true) args.MobileDC = true;
      args.AppID = "qz://existing";
    }
    rawFramework builder(Deps());
    ASSERT_FALSE(builder.Setup(support::Context::Background(), "/unused"));
    EXPECT_EQ(job_.TestType, "raw");
    EXPECT_EQ(job_.Runson, c.runsonAfter) << c.runson;
    std::vector<std::string> vars;
    for (const auto& [name, value] : job_.Env) {
      EXPECT_EQ(value, "true");
      vars.push_back(name);
    }
    EXPECT_EQ(vars, c.vars) << c.runson;
    if (c.withArgs) {
      EXPECT_EQ(job_.Framework.Args->MobileDC, c.mobileDC) << c.runson;
      EXPECT_EQ(job_.Framework.Args->Reservation, false);
    }
  }
  // Another framework's job is left alone.
  job_ = {};
  job_.Framework.Name = "appium";
  job_.Runson = "ios";
  ASSERT_FALSE(rawFramework(Deps()).Setup(support::Context::Background(), "/unused"));
  EXPECT_EQ(job_.Runson, "ios");
  EXPECT_EQ(job_.TestType, "");
}

TEST_F(RealDeviceTest, SetupUploadsTheAppFromUnderTheTargetDirectory) {
  Answer(200, R"({"app_id": "555"})");
  job_.Framework.Name = "appium";
  job_.Runson = "android";
  job_.Framework.Args.emplace().AppPath = "app/build.apk";
  ASSERT_FALSE(appiumFramework(Deps()).Setup(support::Context::Background(), "/unused"));
  EXPECT_EQ(job_.Framework.Args->AppID, "qz://555");
  EXPECT_TRUE(Contains(logger_.Messages(Level::Info), "Unique Id for App - qz://555"));

  // An absolute path elsewhere is taken under the target directory as well.
  WriteFile(Dir() / "other" / "place" / "ios.ipa", "IPA");
  job_.Framework.Name = "raw";
  job_.Framework.Args->AppID.clear();
  job_.Framework.Args->AppPath = "/other/place/ios.ipa";
  ASSERT_FALSE(rawFramework(Deps()).Setup(support::Context::Background(), "/unused"));
  const auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(FormParts(uploads[1])[0], (FormPart{"appFile", "ios.ipa", "IPA"}));

  // A failed upload fails the set-up and stores nothing.
  Answer(400, R"({"message": "corrupt"})");
  job_.Framework.Args->AppID.clear();
  support::error err = rawFramework(Deps()).Setup(support::Context::Background(), "/unused");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "error uploading payload: Error - corrupt");
  EXPECT_EQ(job_.Framework.Args->AppID, "");

  // A path that leads out of the target directory is refused before sending,
  // by its name or through a link inside the folder (to a file or a folder
  // elsewhere), where the system lets a test make links.
  auto outside = platform::TempFolder::Make("realdevice-outside-");
  ASSERT_TRUE(outside.ok());
  WriteFile(fs::path(outside->path()) / "secret.apk", "SECRET");
  std::error_code noLinks;
  fs::create_symlink(fs::path(outside->path()) / "secret.apk", Dir() / "linked.apk", noLinks);
  if (!noLinks) fs::create_directory_symlink(outside->path(), Dir() / "linked-folder", noLinks);
  std::vector<std::string> refused = {"../outside.apk"};
  if (!noLinks) refused.insert(refused.end(), {"linked.apk", "linked-folder/secret.apk"});
  for (const auto& path : refused) {
    job_.Framework.Args->AppPath = path;
    err = rawFramework(Deps()).Setup(support::Context::Background(), "/unused");
    ASSERT_TRUE(err) << path;
    EXPECT_NE(err.Error().find("leads out of the target directory"), std::string::npos) << err.Error();
  }
  EXPECT_EQ(Uploads().size(), 3u);
}

TEST(AppPathUnder, KeepsPathsUnderTheTargetDirectoryAndJoinsTheRest) {
  struct Case {
    std::string appPath;
    std::string want;  // empty: refused
  };
  const Case cases[] = {
      {"app/build.apk", "/proj/app/build.apk"},
      {"/proj/app/build.apk", "/proj/app/build.apk"},
      {"/other/app.apk", "/proj/other/app.apk"},
      {"/proj-old/app.apk", "/proj/proj-old/app.apk"},  // a sibling with the same beginning is not under it
      {"./a/../b.apk", "/proj/b.apk"},
      {"../outside.apk", ""},
      {"a/../../outside.apk", ""},
  };
  for (const auto& c : cases) {
    auto got = AppPathUnder(c.appPath, "/proj");
    if (c.want.empty()) {
      EXPECT_FALSE(got.ok()) << c.appPath;
    } else {
      ASSERT_TRUE(got.ok()) << c.appPath << ": " << got.err().Error();
      EXPECT_EQ(fs::path(*got).lexically_normal(), fs::path(c.want).lexically_normal()) << c.appPath;
    }
  }
}

TEST_F(RealDeviceTest, DiscoveryCommandComesFromTheJobFile) {
  struct Case {
    support::Value command;  // null: none
    std::vector<std::string> dependent;
    std::string cmd;
    std::string appiumError;
    std::string rawError;
  };
  const Case cases[] = {
      {"npx wdio --list", {}, "npx wdio --list", "", ""},
      {nullptr, {"deps.json"}, "", "", ""},
      {nullptr,
       {},
       "",
       "test Discovery Command is required in appium framework",
       "test Discovery Command is required for test cases discovery"},
  };
  for (const auto& c : cases) {
    job_ = {};
    if (!c.command.IsNull()) job_.TestDiscovery["command"] = c.command;
    job_.TestDiscovery["dependentScenariosJsonPaths"] = c.dependent;
    auto appium = appiumFramework(Deps()).GetDiscoveryCommandAndArgs(support::Context::Background());
    auto raw = rawFramework(Deps()).GetDiscoveryCommandAndArgs(support::Context::Background());
    if (c.appiumError.empty()) {
      ASSERT_TRUE(appium.ok() && raw.ok());
      EXPECT_EQ(*appium, execute::Command{execute::CommandLine{.line = c.cmd}});
      EXPECT_EQ(*raw, execute::Command{execute::CommandLine{.line = c.cmd}});
    } else {
      ASSERT_FALSE(appium.ok() || raw.ok());
      EXPECT_EQ(appium.err().Error(), c.appiumError);
      EXPECT_EQ(raw.err().Error(), c.rawError);
    }
  }
}

}  // namespace
}  // namespace quorvex::realdevice
