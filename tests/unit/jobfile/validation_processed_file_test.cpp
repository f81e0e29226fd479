// What the validation leaves in the processed job file, read back as the
// service receives it: the region check's queue and storage names from the
// fake service's catalogue, the default retries, capped time-outs and the
// completed discovery range.
#include <gtest/gtest.h>

#include "common/built_in_endpoints.h"
#include "common/fake_service.h"
#include "common/fake_service_suite.h"
#include "foundation/global/global.h"
#include "yamlconfigmanager_test_support.h"

namespace quorvex::yamlconfigmanager {
namespace {

// Each test starts from a reset fake service whose catalogue maps azure/eastus to the queue
// "q-eus-linux.fifo" and the storage "st-eus", and aws/us-east-1 to the queue "q-aws-linux".
class ProcessedFileTest : public testing::FakeServiceSuite<> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_->Reset());
    // Sends the loader's host lookups to the fake's hosts file; any non-false result stops the
    // test before rules are added.
    ASSERT_FALSE(global::LoadHostsOverrides(fake_->HostsFile()));
    // Answers every GET whose path ends in /v1.0/queues/infra; the failure test adds a 404 rule
    // for the same path and expects that one to be served.
    ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "*/v1.0/queues/infra", "responses": [{"body":
        {"data": {"azure": {"eastus": {"linux": "q-eus-linux.fifo", "storage": "st-eus"}},
                  "aws": {"us-east-1": {"linux": "q-aws-linux"}}}}}]})"));
  }
  // Undoes the hosts redirection made in SetUp, so later suites reach the built-in endpoints
  // again.
  void TearDown() override { testing::RestoreBuiltInEndpoints(); }

  // The processed job file of `text`, or the load's error text.
  std::string Processed(const std::string& text) {
    Project project;
    project.Write("quorvex.yaml", text);
    LoaderHarness harness(project);
    auto loaded = harness.Load();
    if (loaded.Err) return "error: " + loaded.Err.Error();
    // Kept so tests can inspect the validated model; it stays null when the load fails, hence the
    // ASSERT_NE checks before use.
    model_ = std::move(loaded.Model);
    return *harness.loader->GetYamlContent(support::Context::Background(), *model_);
  }

  std::unique_ptr<models::ZentrailYamlConfig> model_;
};

TEST_F(ProcessedFileTest, RegionQueuesAndStorageAreNamedFromTheCatalogue) {
  const std::string text = Processed(
      "runson: linux\nregionConfig:\n  vm:\n    - {region: eastus, os: Linux}\n"
      "    - {region: us-east-1, os: linux, platform: AWS}\n  storage: {enabled: true, region: EastUS}\n");
  // The catalogue's "q-eus-linux.fifo" comes back without ".fifo"; the os "Linux" and the storage
  // region "EastUS" match the lowercase catalogue keys, and an omitted platform becomes azure.
  EXPECT_NE(text.find("queueName: q-eus-linux\n"), std::string::npos) << text;
  EXPECT_NE(text.find("queueName: q-aws-linux\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(".fifo"), std::string::npos) << text;
  ASSERT_NE(model_, nullptr);
  const models::StorageConfig& storage = model_->RegionConfig.Storage;
  EXPECT_EQ(storage.Name, "st-eus");
  EXPECT_EQ(storage.Platform, "azure");
  // The storage region keeps the case it was written in, while its name comes from the catalogue.
  EXPECT_EQ(storage.Region, "EastUS");
  EXPECT_EQ(model_->RegionConfig.VM[0].Platform, "azure");
  // Both VMs and the storage share one catalogue fetch.
  EXPECT_EQ(fake_->Requests("GET").size(), 1u);
}

TEST_F(ProcessedFileTest, NoCatalogueRequestWithoutARegionConfiguration) {
  const std::string text = Processed("runson: linux\n");
  // rfind from position 0 only matches a leading "error", so this checks that the load succeeded.
  EXPECT_EQ(text.rfind("error", 0), std::string::npos) << text;
  EXPECT_TRUE(fake_->Requests().empty());
}

TEST_F(ProcessedFileTest, ACatalogueFailureIsWrappedAsAJobFileRule) {
  ASSERT_TRUE(fake_->AddRules(
      R"({"method": "GET", "path": "*/v1.0/queues/infra", "responses": [{"status": 404, "body": {}}]})"));
  // A plain list under regionConfig still triggers the fetch, and the 404 surfaces as a validation
  // error with this exact text.
  EXPECT_EQ(Processed("runson: linux\nregionConfig:\n  - {region: eastus, os: linux}\n"),
            "error: ERR::YML::VAL     Invalid yaml content: failed to fetch region queue. Please try again later or "
            "remove region config");
}

TEST_F(ProcessedFileTest, RulesCompleteTheFile) {
  const std::string text = Processed(
      "runson: linux\nretryOnFailure: true\ntestSuiteTimeout: 400\nautosplit: true\nconcurrency: 2\ntestRunnerCommand: "
      "run\n"
      "testDiscovery:\n  type: raw\n  mode: dynamic\n  command: ls\n  range:\n");
  // retryOnFailure alone yields two retries, and the 400 time-out is capped at 150.
  EXPECT_NE(text.find("\nmaxRetries: 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ntestSuiteTimeout: 150\n"), std::string::npos) << text;
  ASSERT_NE(model_, nullptr);
  const support::Value& range = model_->TestDiscovery.at("range");
  // An empty range is completed to offset 0 and limit -1, and autosubset is added as false.
  EXPECT_EQ(range.Find("offset")->AsInt(), 0);
  EXPECT_EQ(range.Find("limit")->AsInt(), -1);
  EXPECT_EQ(model_->TestDiscovery.at("autosubset"), support::Value(false));
  EXPECT_NE(text.find("limit: -1"), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvex::yamlconfigmanager
