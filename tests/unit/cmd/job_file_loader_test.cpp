// The job-file loader as the command builds it, against the fake service:
// the secrets check and the capabilities manager take part in every load.
#include "cmd/job_file_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fake_service.h"
#include "common/fake_service_suite.h"
#include "common/service_test.h"
#include "common/quick_clients.h"
#include "common/scoped_env.h"
#include "foundation/configmanager/org_preferences.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "foundation/requests/requests.h"
#include "foundation/terminal/terminal_helper.h"
#include "platform/temp_folder.h"

namespace quorvex::cmd {
namespace {

namespace fs = std::filesystem;

// Each test starts from a fake service that knows the UK account and a fresh temporary folder,
// which becomes the target directory, so the job file that Load writes is the one the loader
// reads.
class JobFileLoaderTest : public testing::ServiceTest<> {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_TRUE(fake_->AddService(testing::kAccountUK));
    ASSERT_NO_FATAL_FAILURE(MakeFolder("qvx-loader-"));
    // Tests may change other cfg_ fields after SetUp; Load builds its loader from cfg_ at call
    // time, so those changes still take effect.
    cfg_.TargetDirectory = tmp_->path();
  }

  // Writes the given text as quorvex.yaml in the target folder, builds a new loader from the
  // fixture's current members and runs one load with a background context and the org preferences.
  // A second call within a test builds a new loader, so the second load sees whatever the test
  // changed in between.
  yamlconfigmanager::LoadResult Load(const std::string& jobFile) {
    std::ofstream(fs::path(tmp_->path()) / "quorvex.yaml") << jobFile;
    loader_ = std::make_unique<JobFileLoader>(JobFileLoader::Deps{.cfg = cfg_,
                                                                  .logger = logger_,
                                                                  .fromOutside = fromOutside_,
                                                                  .terminal = th_,
                                                                  .clients = clients_,
                                                                  .requester = requester_,
                                                                  .runner = runner_});
    return loader_->loader.Load(support::Context::Background(), preferences_);
  }
  // CI is set to "true" for as long as the fixture lives.
  testing::ScopedEnv ci_{"CI", "true"};
  support::Substitutions fromOutside_;
  terminal::TerminalHelper th_;
  testing::QuickClients clients_;
  requests::HTTPRequester requester_{{.clients = clients_}};
  execute::SystemRunner runner_;
  configmanager::OrgPreferences preferences_;
  std::unique_ptr<JobFileLoader> loader_;
};

// The job file refers to two secrets: TOKEN in pre and DEPLOY_PASS in testSuites. Each test
// decides which of them the vault or a secret file can supply.
constexpr const char* kJobFile = R"(version: "0.1"
runson: linux
concurrency: 1
pre:
  - echo ${{ .secrets.TOKEN }}
testSuites:
  - deploy --password ${{ .secrets.DEPLOY_PASS }}
)";

// The vault lists only TOKEN, so validation stops at DEPLOY_PASS and returns a coded YAML
// validation error that names the missing key.
TEST_F(JobFileLoaderTest, AReferenceToASecretTheVaultLacksFailsTheLoad) {
  ASSERT_TRUE(fake_->SetVault(R"({"secrets": ["TOKEN"]})"));
  auto result = Load(kJobFile);
  const errs::Err* coded = errs::AsErr(result.Err);
  ASSERT_NE(coded, nullptr) << (result.Err ? result.Err.Error() : "no error");
  EXPECT_EQ(coded->Code, "ERR::YML::VAL");
  EXPECT_EQ(coded->Message, "Invalid yaml content: Secret Key DEPLOY_PASS not found in vault");
  // The vault listing is fetched exactly once for the whole load, although the file refers to two
  // secrets.
  EXPECT_EQ(fake_->Requests("GET", "*/all-secrets/list").size(), 1u);
}

TEST_F(JobFileLoaderTest, TheJobSecretFileCompletesTheVaultAndItsValuesAreNeverLogged) {
  // The vault still lacks DEPLOY_PASS, and "new_listing": false makes the fake answer only the
  // older listing endpoint.
  ASSERT_TRUE(fake_->SetVault(R"({"secrets": ["TOKEN"], "new_listing": false})"));
  const fs::path secrets = fs::path(tmp_->path()) / "job.env";
  std::ofstream(secrets) << "DEPLOY_PASS=hunter2-very-secret\n";
  cfg_.SecretsFile = secrets.string();
  // Verbose logging is on, so the secret's value would show up in Logged() if any step printed it.
  cfg_.Verbose = true;
  auto result = Load(kJobFile);
  ASSERT_FALSE(result.Err) << result.Err.Error();
  // The newer listing was not found; the older one answered.
  EXPECT_EQ(fake_->Requests("GET", "*/secrets/list/u").size(), 1u);
  EXPECT_EQ(Logged().find("hunter2-very-secret"), std::string::npos);
}

TEST_F(JobFileLoaderTest, RunsonNamesAnAliasThatOnlyTheServicePublishes) {
  // The service lists the system it names, so the validation's OS rule
  // accepts it too.
  ASSERT_TRUE(fake_->SetVault(R"({"secrets": ["TOKEN", "DEPLOY_PASS"]})"));
  // The platform-config rule answers up to two requests and maps the alias "macos sonoma" to
  // mac14. The flag value "macOS Sonoma" differs only in letter case and still resolves to mac14.
  ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "*/v1.0/os-versions-and-platform-config", "times": 2,
      "responses": [{"body": {"status": "success", "data": {"platformToOSCompatibility": {"mac": ["mac14"]},
                                                             "platformToOSAliases": {"mac14": ["macos sonoma"]}}}}]})"));
  cfg_.RunsOn = "macOS Sonoma";
  auto result = Load(kJobFile);
  ASSERT_FALSE(result.Err) << result.Err.Error();
  EXPECT_EQ(result.Model->Runson, "mac14");

  // Without the catalogue the name is unknown.
  ASSERT_TRUE(fake_->SetVault(R"({"secrets": ["TOKEN", "DEPLOY_PASS"]})"));
  // This is the same job file and RunsOn value; only the catalogue answer differs, and the error
  // quotes the flag value as it was given.
  result = Load(kJobFile);
  ASSERT_TRUE(result.Err);
  EXPECT_NE(result.Err.Error().find("unsupported OS \"macOS Sonoma\" passed in `--runson` flag"), std::string::npos)
      << result.Err.Error();
}

// The platform config is appended to the job file and checked during validation. An ios entry
// without deviceName is rejected, while a Windows 11 entry plus an empty entry is accepted. In
// that case runson becomes the matrix placeholder, and the matrix os list holds win11 and then
// win, the second coming from the empty entry.
TEST_F(JobFileLoaderTest, ThePlatformConfigCheckRunsInTheValidation) {
  ASSERT_TRUE(fake_->SetVault(R"({"secrets": ["TOKEN", "DEPLOY_PASS"]})"));
  auto result = Load(std::string(kJobFile) + "platformConfig:\n  platform:\n    - os: ios\n");
  const errs::Err* coded = errs::AsErr(result.Err);
  ASSERT_NE(coded, nullptr) << (result.Err ? result.Err.Error() : "no error");
  EXPECT_EQ(coded->Code, "ERR::YML::VAL");
  EXPECT_EQ(coded->Message, "Invalid yaml content: deviceName is required for mobile app automation");

  result = Load(std::string(kJobFile) + "platformConfig:\n  platform:\n    - os: Windows 11\n    - {}\n");
  ASSERT_FALSE(result.Err) << result.Err.Error();
  EXPECT_EQ(result.Model->Runson, "${matrix.os}");
  EXPECT_EQ(result.Model->Matrix.at("os"), (models::TextList{"win11", "win"}));
}

}  // namespace
}  // namespace quorvex::cmd
