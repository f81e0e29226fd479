// The reception manager over the real storage back-ends, against the fake
// service: every input of a job reaches its pre-signed link whole, and no
// upload carries the account's credentials, whichever store the links name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/built_in_endpoints.h"
#include "common/fake_service.h"
#include "common/fake_service_suite.h"
#include "common/quick_clients.h"
#include "common/recording_logger.h"
#include "common/scoped_env.h"
#include "foundation/config/config.h"
#include "foundation/execute/runner.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "packaging/storage/storage.h"
#include "packaging/storage/upload_tool.h"
#include "pipeline/receptionmanager/reception_manager.h"
#include "platform/temp_folder.h"

namespace quorvex::storage {
namespace {

namespace fs = std::filesystem;

// Prepare always fails, so no Azure upload in these tests goes through the upload tool.
class NoTool final : public UploadTool {
 public:
  support::Result<std::string> Prepare(const support::Context&) override { return support::New("no tool here"); }
};

std::string PathOf(const std::string& link) {
  auto start = link.find('/', link.find("//") + 2);
  return link.substr(start, link.find('?') - start);
}

// Parameterized by the kind of link the fake's reception hands out, "minio" or "azure".
class StorageReceptionTest : public testing::FakeServiceSuite<::testing::TestWithParam<const char*>> {
 protected:
  void SetUp() override {
    ASSERT_NE(fake_, nullptr);
    ASSERT_TRUE(fake_->Reset());
    // The hosts overrides point the service endpoints at the fake; TearDown restores the built-in
    // endpoints.
    ASSERT_FALSE(global::LoadHostsOverrides(fake_->HostsFile()));
    ASSERT_TRUE(fake_->AddService(R"({"accounts": [{"user": "u", "key": "secret-key"}]})"));
    auto dir = platform::TempFolder::Make("qvx-storage-reception-");
    ASSERT_TRUE(dir.ok());
    tmp_ = std::make_unique<platform::TempFolder>(std::move(*dir));
    cfg_.Env = "prod";
    cfg_.User = "u";
    cfg_.Key = "secret-key";
    cfg_.TargetDirectory = tmp_->path();
    // Block uploads of our own rather than the upload tool.
    global::AzureSDKEnabled = true;
    // A scratch file stands in for the console; TearDown closes it.
    options_.console = std::tmpfile();
  }
  void TearDown() override {
    global::AzureSDKEnabled = false;
    testing::RestoreBuiltInEndpoints();
    if (options_.console) std::fclose(options_.console);
  }

  std::unique_ptr<platform::TempFolder> tmp_;
  testing::ScopedEnv ci_{"CI", "true"};
  config::Config cfg_;
  testing::RecordingLogger logger_;
  terminal::TerminalHelper th_;
  testing::QuickClients clients_;
  execute::SystemRunner runner_;
  NoTool tool_;
  StorageOptions options_;
};

TEST_P(StorageReceptionTest, EveryInputReachesItsLinkWithoutCredentials) {
  // The parameter picks the store that the links of the created job name.
  ASSERT_TRUE(fake_->SetReception(std::string(R"({"links": ")") + GetParam() + "\"}"));
  StorageClients storage({.cfg = cfg_,
                          .logger = logger_,
                          .th = th_,
                          .clients = clients_,
                          .uploadTool = tool_,
                          .runner = runner_,
                          .options = options_});
  receptionmanager::ReceptionManager manager({.cfg = cfg_, .logger = logger_, .clients = clients_, .storage = storage});

  const fs::path root = tmp_->path();
  std::ofstream(root / "payload.zip", std::ios::binary) << std::string(300000, 'z');
  // The raw yaml carries the account key, so the check at the end can see it is never uploaded.
  std::ofstream(root / "quorvex.yaml") << "version: \"0.2\"\nkey: secret-key\n";
  models::ZentrailYamlConfig job;
  job.Version = "0.2";
  auto created = manager.GetJobUploadLink(support::Context::Background(), job);
  ASSERT_FALSE(created.err) << created.err.Error();
  const auto& answer = *created.answer;

  ASSERT_FALSE(
      manager.UploadJobPayloadAndYaml(support::Context::Background(), answer, (root / "payload.zip").string(), job));
  ASSERT_FALSE(manager.UploadRawYamlFile(support::Context::Background(), answer.RawYaml,
                                         (root / "quorvex.yaml").string(), answer.JobID));

  // 300000 bytes reach the Code link intact.
  EXPECT_EQ(fake_->Get(PathOf(answer.Code)), std::string(300000, 'z'));
  // The manager writes the processed yaml next to the inputs, and the Config link must hold
  // exactly that file.
  std::ifstream processed(root / ".updatedquorvex.yaml");
  EXPECT_EQ(fake_->Get(PathOf(answer.Config)), std::string(std::istreambuf_iterator<char>(processed), {}));
  // The raw yaml stored at its link no longer contains the key.
  EXPECT_EQ(fake_->Get(PathOf(answer.RawYaml)).find("secret-key"), std::string::npos);

  auto puts = fake_->Requests("PUT");
  ASSERT_FALSE(puts.empty());
  // Every PUT to any store, checked for the Authorization header and for the key in its body.
  for (const auto& put : puts) {
    EXPECT_FALSE(put.HasHeader("Authorization")) << put.path;
    EXPECT_EQ(put.body.find("secret-key"), std::string::npos) << put.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, StorageReceptionTest, ::testing::Values("minio", "azure"));

}  // namespace
}  // namespace quorvex::storage
