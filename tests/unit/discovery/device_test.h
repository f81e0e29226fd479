// The start the device builders' suites share: a fake service of the test's
// own that stores uploaded apps under "/upload", a target directory, the
// account "dev-user"/"dev-key" of "prod" in the job, and the parts a device
// builder borrows. The console is told it runs in CI, so no spinner draws.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/fake_service.h"
#include "common/quick_clients.h"
#include "common/scoped_env.h"
#include "common/test_paths.h"
#include "discovery/frameworks/realdevice/device_builder.h"
#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/temp_folder.h"

namespace quorvex::testing {

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = FakeService::Start(SourceDir() + "/tests/fakeservice/server.py");
    ASSERT_NE(fake_, nullptr) << "the fake service did not start";
    global::SetEndpoint(global::APP_UPLOAD_HOST, "prod", fake_->URL() + "/upload");
    auto dir = platform::TempFolder::Make("device-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<platform::TempFolder>(std::move(*dir));
    cfg_.Env = "prod";
    cfg_.TargetDirectory = dir_->path();
    job_.User = "dev-user";
    job_.Key = "dev-key";
  }
  void TearDown() override { global::ResetTables(); }

  std::filesystem::path Dir() const { return std::filesystem::path(dir_->path()); }
  realdevice::BuilderDeps Deps() {
    return {.yamlConfig = job_, .cfg = cfg_, .logger = logger_, .th = th_, .clients = clients_};
  }
  // The uploads the fake received at `path`.
  std::vector<RecordedRequest> Uploads(const std::string& path = "/upload/app/upload/realDevice") {
    return fake_->Requests("POST", path);
  }

  ScopedEnv ci_{"CI", "true"};
  terminal::TerminalHelper th_;
  std::unique_ptr<FakeService> fake_;
  std::unique_ptr<platform::TempFolder> dir_;
  config::Config cfg_;
  lumber::RecordingLogger logger_;
  QuickClients clients_;
  models::ZentrailYamlConfig job_;
};

}  // namespace quorvex::testing
