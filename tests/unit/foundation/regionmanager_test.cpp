// The region check against the fake service's catalogue of region queues:
// defaults, the basic rules that need no request, the request itself, the
// answers that count as a failed fetch, and the queue and storage names
// filled in from the catalogue.
#include "foundation/regionmanager/region_manager.h"

#include <gtest/gtest.h>

#include "common/fake_service.h"
#include "common/fake_service_suite.h"
#include "common/service_test.h"
#include "common/quick_clients.h"
#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"

namespace quorvex::regionmanager {
namespace {

using lumber::Level;

// Maps platform to region to OS queue names plus an optional storage entry; "odd" (a plain string)
// and "shaped" (non-string values) are there so the tests can show that entries of another shape
// count as unsupported.
constexpr char kCatalogue[] = R"({"message": "ok", "data": {
  "azure": {
    "eastus": {"linux": "q-eus-linux.fifo", "win": "q-eus-win", "storage": "st-eus"},
    "westeurope": {"linux": "q-weu-linux"}
  },
  "aws": {
    "us-east-1": {"linux": "q-aws-linux.fifo", "storage": "st-aws"},
    "odd": "not a region",
    "shaped": {"linux": 7, "storage": ["x"]}
  }
}})";

// IsOnPrem is global state, so it is reset both before and after each test to keep one test's
// setting out of the next.
class RegionTest : public testing::ServiceTest<> {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    global::IsOnPrem = false;
  }
  void TearDown() override {
    global::IsOnPrem = false;
    ServiceTest::TearDown();
  }

  // Registers one answer on the fake service for GETs to any path ending in /v1.0/queues/infra;
  // the body is embedded as a JSON string value, so it must go through Quote.
  void Answer(int status, const std::string& body) {
    ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "*/v1.0/queues/infra", "responses": [{"status": )" +
                                std::to_string(status) + R"(, "body": )" + Quote(body) + "}]}"));
  }
  // Escapes only quote, backslash and newline, which is enough for the bodies used here;
  // kCatalogue spans several lines, so the newline case is needed. Example: a"b becomes "a\"b".
  static std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
      if (ch == '"' || ch == '\\') out += '\\';
      if (ch == '\n') {
        out += "\\n";
        continue;
      }
      out += ch;
    }
    return out + "\"";
  }

  size_t CatalogueRequests() { return fake_->Requests("GET").size(); }

  // Validate may change the config in place, filling in platforms, queue names and storage names,
  // so tests pass a copy they can inspect afterwards.
  support::error Check(Config& config) { return region_.Validate(support::Context::Background(), config); }

  testing::QuickClients clients_;
  // Built from the base fixture's cfg_ and logger_ and from clients_, which is declared just above
  // and so is constructed first.
  Region region_ = NewRegion(cfg_, logger_, clients_);
};

// Arguments come in the order region, OS, platform so that platform can default to empty; the
// struct takes platform second, and its last field starts empty.
VMConfig Machine(std::string region, std::string os, std::string platform = "") {
  return {std::move(region), std::move(platform), std::move(os), ""};
}

TEST_F(RegionTest, NothingConfiguredAsksNothing) {
  Config config;
  // Without machines, a storage entry that is not enabled needs no catalogue: only the platform is
  // filled in, and region and name stay as they are.
  config.Storage.Region = "eastus";  // not enabled
  ASSERT_FALSE(Check(config));
  EXPECT_EQ(config.Storage.Platform, "azure");
  EXPECT_EQ(config.Storage.Region, "eastus");
  EXPECT_EQ(config.Storage.Name, "");
  EXPECT_EQ(CatalogueRequests(), 0u);
}

TEST_F(RegionTest, BasicRulesFailBeforeAnyRequest) {
  struct Case {
    std::string name;
    Config config;
    bool onPrem;
    std::string text;
  };
  // Configs are {machines, storage}, with storage as {region, enabled, name, platform}. The cases
  // show the order of the rules: empty fields and duplicate OS come first, and duplicate OS counts
  // across different regions. The OS is compared exactly, so "linux" and "Linux" reach the
  // on-premises rule instead.
  const Case cases[] = {
      {"empty region", {{Machine("", "linux")}, {}}, false, "error validating region config: region is empty"},
      {"empty OS", {{Machine("eastus", "")}, {}}, false, "error validating region config: OS is empty"},
      {"duplicate OS",
       {{Machine("eastus", "linux"), Machine("westeurope", "linux")}, {}},
       false,
       "error validating region config: duplicate OS linux found in region config"},
      {"OS compared exactly",
       {{Machine("eastus", "linux"), Machine("eastus", "Linux")}, {}},
       true,
       "error validating region config: region config is not supported in on-premises environment"},
      {"entries before the on-premises rule",
       {{Machine("", "linux")}, {}},
       true,
       "error validating region config: region is empty"},
      {"on premises with storage only",
       {{}, {"eastus", true, "", ""}},
       true,
       "error validating region config: region config is not supported in on-premises environment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    global::IsOnPrem = c.onPrem;
    Config config = c.config;
    auto err = Check(config);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Error(), c.text);
    EXPECT_EQ(CatalogueRequests(), 0u);
  }
}

TEST_F(RegionTest, QueuesAndStorageAreNamedFromTheCatalogue) {
  Answer(200, kCatalogue);
  Config config;
  // Machine OS and platform are trimmed and lower-cased for lookup, while a given platform is
  // written back as it was (" AWS"); an empty one becomes "azure". The storage region " EastUS "
  // also matches eastus.
  config.VM = {Machine("eastus", " Linux "), Machine("us-east-1", "LINUX", " AWS"), Machine("eastus", "win")};
  config.Storage = {" EastUS ", true, "", "gcp"};
  ASSERT_FALSE(Check(config));
  EXPECT_EQ(config.VM[0].Platform, "azure");
  // The tests expect the ".fifo" ending of a catalogue queue name to be dropped.
  EXPECT_EQ(config.VM[0].QueueName, "q-eus-linux");
  EXPECT_EQ(config.VM[1].Platform, " AWS");
  EXPECT_EQ(config.VM[1].QueueName, "q-aws-linux");
  EXPECT_EQ(config.VM[2].QueueName, "q-eus-win");
  EXPECT_EQ(config.Storage.Name, "st-eus");
  // The storage platform given ("gcp") is replaced with azure; see also the test where storage
  // marked aws still reports azure.
  EXPECT_EQ(config.Storage.Platform, "azure");

  auto seen = fake_->Requests("GET");
  // Three machines and storage share a single catalogue fetch.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].path.ends_with("/v1.0/queues/infra")) << seen[0].path;
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic dTpr");
  // The listing is built before normalising, with the OS as written (" Linux ") but an empty
  // platform already shown as azure; each entry ends in ", ", so the text before ". Validating"
  // ends with a comma.
  EXPECT_EQ(logger_.Messages(Level::Debug),
            (std::vector<std::string>{"Region Config provided: Region: eastus, Platform: azure, OS:  Linux , Region: "
                                      "us-east-1, Platform:  AWS, OS: LINUX, Region: eastus, Platform: azure, OS: win, "
                                      ". Validating it...",
                                      "Region config validated successfully"}));
}

TEST_F(RegionTest, StorageOnlyMakesOneRequest) {
  Answer(200, kCatalogue);
  Config config;
  config.Storage = {"eastus", true, "", ""};
  ASSERT_FALSE(Check(config));
  EXPECT_EQ(config.Storage.Name, "st-eus");
  EXPECT_EQ(CatalogueRequests(), 1u);
  // With no machines the listing is empty, which leaves "provided: .".
  EXPECT_EQ(logger_.Messages(Level::Debug).front(), "Region Config provided: . Validating it...");
}

TEST_F(RegionTest, StorageNotEnabledIsEmptiedWhenMachinesAreChecked) {
  Answer(200, kCatalogue);
  Config config;
  config.VM = {Machine("eastus", "linux")};
  // Unlike the storage-only case above, a storage entry that is not enabled is cleared entirely
  // once machines are checked.
  config.Storage = {"eastus", false, "mine", "aws"};
  ASSERT_FALSE(Check(config));
  EXPECT_EQ(config.Storage.Region, "");
  EXPECT_EQ(config.Storage.Name, "");
  EXPECT_EQ(config.Storage.Platform, "");
}

TEST_F(RegionTest, WhatTheCatalogueLacksIsNotSupported) {
  struct Case {
    std::string name;
    Config config;
    std::string text;
  };
  // These errors carry no "error validating region config:" prefix. A machine region is matched as
  // written ("EastUS" fails), while a storage region is lower-cased, so WestEurope finds
  // westeurope but no storage entry there. The empty text marks the case expected to succeed.
  const Case cases[] = {
      {"platform", {{Machine("eastus", "linux", "GCP")}, {}}, "platform GCP is not supported for region config"},
      {"region as written", {{Machine("EastUS", "linux")}, {}}, "region EastUS is not supported for platform azure"},
      {"OS", {{Machine("westeurope", "Win")}, {}}, "os Win is not supported for region westeurope"},
      {"region of another shape",
       {{Machine("odd", "linux", "aws")}, {}},
       "region odd is not supported for platform aws"},
      {"queue of another shape",
       {{Machine("shaped", "linux", "aws")}, {}},
       "os linux is not supported for region shaped"},
      {"storage region empty", {{}, {"  ", true, "", ""}}, "storage region is empty"},
      {"storage region", {{}, {"northpole", true, "", ""}}, "region northpole is not supported for platform azure"},
      {"storage region lower-cased",
       {{}, {"WestEurope", true, "", ""}},
       "storage is not supported for region westeurope"},
      {"machines and storage", {{Machine("eastus", "linux")}, {"eastus", true, "", ""}}, ""},
  };
  Answer(200, kCatalogue);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = c.config;
    auto err = Check(config);
    if (c.text.empty()) {
      EXPECT_FALSE(err) << err.Error();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Error(), c.text);
    }
  }
}

TEST_F(RegionTest, StorageOfARegionWithoutStorageEntry) {
  // A missing storage key and a non-string one both count as no storage for the region.
  Answer(200, R"({"data": {"azure": {"eastus": {"linux": "q"}, "shaped": {"storage": 5}}}})");
  for (const std::string region : {"eastus", "shaped"}) {
    Config config;
    config.Storage = {region, true, "", ""};
    auto err = Check(config);
    ASSERT_TRUE(err) << region;
    EXPECT_EQ(err.Error(), "storage is not supported for region " + region);
  }
}

TEST_F(RegionTest, EnabledStorageWithoutItsPlatformInTheCatalogueFails) {
  Answer(200, R"({"data": {"aws": {"us-east-1": {"linux": "q", "storage": "s"}}}})");
  Config config;
  config.Storage = {"us-east-1", true, "", "aws"};
  auto err = Check(config);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "platform azure is not supported for region config");
  EXPECT_EQ(config.Storage.Name, "");
}

// Only a 200 answer whose data field holds a value counts as a fetch. Another status, a missing or
// null data field, or a body that is not JSON all give the same message.
TEST_F(RegionTest, AnswersThatCountAsAFailedFetch) {
  const std::string kFailed = "failed to fetch region queue. Please try again later or remove region config";
  struct Case {
    std::string name;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"not found", 404, kCatalogue},
      {"created is no 200", 201, kCatalogue},
      {"no data", 200, R"({"message": "ok"})"},
      {"null data", 200, R"({"data": null})"},
      {"not JSON", 200, "<html>"},
      {"data in other case", 200, R"({"DATA": null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's rule so that each case's answer is the only one registered.
    ASSERT_TRUE(fake_->Reset());
    Answer(c.status, c.body);
    Config config;
    config.VM = {Machine("eastus", "linux")};
    auto err = Check(config);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Error(), kFailed);
    // A failed fetch leaves the queue name empty.
    EXPECT_EQ(config.VM[0].QueueName, "");
  }
}

TEST_F(RegionTest, DataIsFoundWhateverItsCase) {
  Answer(200, R"({"Data": {"azure": {"eastus": {"linux": "q1"}}}})");
  Config config;
  config.VM = {Machine("eastus", "linux")};
  ASSERT_FALSE(Check(config));
  EXPECT_EQ(config.VM[0].QueueName, "q1");
}

TEST_F(RegionTest, ServerErrorsAreRetriedAndTheCallsErrorReturned) {
  ASSERT_TRUE(fake_->AddRules(
      R"({"method": "GET", "path": "*/v1.0/queues/infra", "responses": [{"status": 500, "body": {}}]})"));
  Config config;
  config.VM = {Machine("eastus", "linux")};
  auto err = Check(config);
  ASSERT_TRUE(err);
  // A 500 answer is retried, five requests in all, and the returned error is not the failed-fetch
  // message.
  EXPECT_EQ(CatalogueRequests(), 5u);
}

TEST_F(RegionTest, AnEnvironmentWithoutSentinelHostFailsTheRequest) {
  cfg_.Env = "nowhere";
  Config config;
  config.VM = {Machine("eastus", "linux")};
  // With an environment that has no sentinel host, the check fails before any request reaches the
  // fake service.
  EXPECT_TRUE(Check(config));
  EXPECT_EQ(CatalogueRequests(), 0u);
}

}  // namespace
}  // namespace quorvex::regionmanager
