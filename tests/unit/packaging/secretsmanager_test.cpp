// Job secrets against the fake service's vault: the references the loader
// checks, the listing with its fallback, and the store of a job's secret
// file, whose values never reach a log.
#include "packaging/secretsmanager/secrets_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/fake_service.h"
#include "common/fake_service_suite.h"
#include "common/service_test.h"
#include "common/quick_clients.h"
#include "common/scoped_env.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "platform/temp_folder.h"

namespace quorvex::secretsmanager {
namespace {

namespace fs = std::filesystem;

// The spacing inside the braces may vary, and each result carries the whole match and the trimmed
// name. "${ .secrets.NO }" has a single brace and is not a reference, so three of the four
// lookalikes are found, in order.
TEST(SecretReferences, AreFoundLeftToRightWithTheirNames) {
  auto found =
      FindSecretReferences("a ${{ .secrets.TOKEN }} b ${{.secrets.db_pass}}${{  .secrets.X  }} ${ .secrets.NO }");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].Match, "${{ .secrets.TOKEN }}");
  EXPECT_EQ(found[0].Name, "TOKEN");
  EXPECT_EQ(found[1].Name, "db_pass");
  EXPECT_EQ(found[2].Name, "X");
  EXPECT_TRUE(FindSecretReferences("plain text").empty());
}

// The service uses the kAccountUK account, and the vault lists TOKEN and DB_PASS. CI is set to
// true for the fixture's life. Members are built in order of declaration, so manager_ must stay
// below clients_, which it uses.
class SecretsTest : public testing::ServiceTest<> {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_TRUE(fake_->AddService(testing::kAccountUK));
    ASSERT_TRUE(fake_->SetVault(R"({"secrets": ["TOKEN", "DB_PASS"]})"));
    ASSERT_NO_FATAL_FAILURE(MakeFolder("qvx-secrets-"));
  }

  // Each call overwrites the same secrets.env and returns its path.
  std::string WriteSecrets(const std::string& content) {
    auto path = fs::path(tmp_->path()) / "secrets.env";
    std::ofstream(path) << content;
    return path.string();
  }
  testing::ScopedEnv ci_{"CI", "true"};
  testing::QuickClients clients_;
  SecretsManager manager_{{.cfg = cfg_, .logger = logger_, .clients = clients_}};
};

TEST_F(SecretsTest, EveryLoadListsTheVaultOnceEvenWithoutAReference) {
  models::ZentrailYamlConfig job;
  job.Project.ID = "p 1";
  // An empty path means no job secret file; the vault is still listed once.
  ASSERT_FALSE(manager_.ValidateSecretsKey(job, ""));
  auto seen = fake_->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/logistics/v1.0/all-secrets/list");
  // The query carries the project ID as given, space included, and the account's username.
  EXPECT_EQ(seen[0].rawQuery, "projectId=p 1&username=u");
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic dTpr");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
}

TEST_F(SecretsTest, AReferenceToAnUnlistedSecretFailsTheLoadWithItsName) {
  models::ZentrailYamlConfig job;
  // TOKEN is listed and MISSING is not; the error names the first unlisted reference it finds.
  job.PreDirectives.Commands = {"echo ${{ .secrets.TOKEN }}", "login ${{ .secrets.MISSING }}"};
  auto err = manager_.ValidateSecretsKey(job, "");
  const errs::Err* coded = errs::AsErr(err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code, "ERR::YML::VAL");
  EXPECT_EQ(coded->Message, "Invalid yaml content: Secret Key MISSING not found in vault");
}

TEST_F(SecretsTest, TheCheckedPlacesOfTheJobFile) {
  struct Case {
    std::string what;
    std::function<void(models::ZentrailYamlConfig&)> set;
    bool checked;
  };
  const std::string ref = "${{ .secrets.MISSING }}";
  // Each case puts one unlisted reference into one field of an otherwise empty job. Where checked
  // is true, that field is scanned and the load fails. The discovery command is scanned in
  // versions 0.0 (TestDiscoverer) and 0.1, but not in 0.2, and the payload's Platform is never
  // scanned.
  const Case cases[] = {
      {"post command", [&](auto& j) { j.PostDirectives.Commands = {ref}; }, true},
      {"test suite", [&](auto& j) { j.TestSuits = {ref}; }, true},
      {"env value", [&](auto& j) { j.Env["A"] = ref; }, true},
      {"env name", [&](auto& j) { j.Env[ref] = "v"; }, true},
      {"access token", [&](auto& j) { j.SourcePayload.AccessToken = ref; }, true},
      {"payload platform", [&](auto& j) { j.SourcePayload.Platform = ref; }, false},
      {"job label", [&](auto& j) { j.JobLabel = {ref}; }, true},
      {"runner command", [&](auto& j) { j.TestRunnerCommand = ref; }, true},
      {"0.0 discoverer",
       [&](auto& j) {
         j.Version = "0.0";
         j.TestDiscoverer = ref;
       },
       true},
      {"0.1 discovery command",
       [&](auto& j) {
         j.Version = "0.1";
         j.TestDiscovery["command"] = support::Value(ref);
       },
       true},
      {"0.2 discovery command",
       [&](auto& j) {
         j.Version = "0.2";
         j.TestDiscovery["command"] = support::Value(ref);
       },
       false},
      {"upload", [&](auto& j) { j.Upload = {ref}; }, true},
      {"data file", [&](auto& j) { j.DataJSONPath = {ref}; }, true},
  };
  for (const auto& c : cases) {
    models::ZentrailYamlConfig job;
    c.set(job);
    // The error converts to true, so "checked" means ValidateSecretsKey returned an error.
    EXPECT_EQ(static_cast<bool>(manager_.ValidateSecretsKey(job, "")), c.checked) << c.what;
  }
}

TEST_F(SecretsTest, ANameOfTheJobSecretFileCounts) {
  models::ZentrailYamlConfig job;
  // LOCAL_ONLY is not in the vault; the load passes only when the job's secret file defines that
  // name.
  job.Env["A"] = "${{ .secrets.LOCAL_ONLY }}";
  EXPECT_TRUE(manager_.ValidateSecretsKey(job, ""));
  EXPECT_FALSE(manager_.ValidateSecretsKey(job, WriteSecrets("LOCAL_ONLY=value\n")));
  // A path to a file that does not exist counts as no file: the reference stays unresolved.
  EXPECT_TRUE(manager_.ValidateSecretsKey(job, (fs::path(tmp_->path()) / "absent.env").string()));
}

TEST_F(SecretsTest, TheOlderListingAnswersWhenTheNewerOneIsNotFound) {
  // With new_listing false, the fake answers the newer listing as not found, and the manager then
  // asks the older listing, which takes the username in its path.
  ASSERT_TRUE(fake_->SetVault(R"({"secrets": ["TOKEN"], "new_listing": false})"));
  models::ZentrailYamlConfig job;
  job.Env["A"] = "${{ .secrets.TOKEN }}";
  ASSERT_FALSE(manager_.ValidateSecretsKey(job, ""));
  auto seen = fake_->Requests("GET");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/logistics/v1.0/all-secrets/list");
  EXPECT_EQ(seen[1].path, "/logistics/v1.0/secrets/list/u");

  // An older listing that is not found either fails the load.
  ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "/logistics/v1.0/secrets/list/u",
                                  "response": {"status": 404, "body": {}}})"));
  auto err = manager_.ValidateSecretsKey(job, "");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "secrets not found, status code: 404");
}

TEST_F(SecretsTest, ListingFailuresFailTheLoad) {
  // A 200 whose body is not JSON fails with the unmarshal code, even for a job without references.
  ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "/logistics/v1.0/all-secrets/list",
                                  "response": {"status": 200, "body": "not json"}})"));
  auto err = manager_.ValidateSecretsKey(models::ZentrailYamlConfig{}, "");
  ASSERT_NE(errs::AsErr(err), nullptr);
  EXPECT_EQ(errs::AsErr(err)->Code, "ERR::JSON::UN_MAR");

  // A refusal's body never lists the secrets, even one that reads as a list.
  models::ZentrailYamlConfig needsToken;
  needsToken.Env["A"] = "${{ .secrets.TOKEN }}";
  // The 403 body looks like a listing holding TOKEN, but only the refusal's code is reported.
  ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "/logistics/v1.0/all-secrets/list",
                                  "response": {"status": 403, "body": {"data": ["TOKEN"]}}})"));
  err = manager_.ValidateSecretsKey(needsToken, "");
  ASSERT_NE(errs::AsErr(err), nullptr);
  EXPECT_EQ(errs::AsErr(err)->Code, "ERR::HTTP::RESP");
  EXPECT_EQ(errs::AsErr(err)->Message, "non-20x status code 403");

  ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "/logistics/v1.0/all-secrets/list",
                                  "response": {"status": 500, "body": {}}})"));
  err = manager_.ValidateSecretsKey(models::ZentrailYamlConfig{}, "");
  ASSERT_NE(errs::AsErr(err), nullptr);
  // A 500 gets a code of its own, apart from the 403 above.
  EXPECT_EQ(errs::AsErr(err)->Code, "ERR:HTTP:HOST");
}

TEST_F(SecretsTest, AnInterruptEndsAListingThatTheServiceHolds) {
  // "hold": "never" makes the fake keep the request open, so only the cancel can end it.
  ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "/logistics/v1.0/all-secrets/list",
                                  "response": {"hold": "never", "body": {}}})"));
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  // The context goes in through the deps, not as an argument of ValidateSecretsKey.
  SecretsManager manager({.cfg = cfg_, .logger = logger_, .clients = clients_, .ctx = ctx});
  // The init-capture names the structured binding cancel explicitly for the lambda.
  std::thread interrupt([&, &cancel = cancel] {
    fake_->Requests();  // a round trip, so the listing is on its way
    cancel();
  });
  auto err = manager.ValidateSecretsKey(models::ZentrailYamlConfig{}, "");
  interrupt.join();
  ASSERT_NE(errs::AsErr(err), nullptr);
  // It says it was interrupted: the vault's host is not blamed.
  EXPECT_EQ(errs::AsErr(err)->Code, "ERR::HTTP::INTR") << err.Error();
}

TEST_F(SecretsTest, TheJobSecretFileIsStoredAsOneSecretOfTheJob) {
  // The file lists B before A on purpose, to show how the stored value orders keys.
  const std::string path = WriteSecrets("B=second-value\nA=first-value\n");
  ASSERT_FALSE(manager_.SetSecretsFromFile(support::Context::Background(), "job-1", path, "42"));
  auto seen = fake_->Requests("PUT");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/logistics/v1.0/secrets/create");
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic dTpr");
  // The values are stored as one JSON string with sorted keys, under the key "QV_JOBID_" plus the
  // job ID. The last argument becomes orgId, and entityId repeats the job ID.
  EXPECT_EQ(seen[0].body, R"({"orgId":"42","secretKey":"QV_JOBID_job-1",)"
                          R"("secretValue":"{\"A\":\"first-value\",\"B\":\"second-value\"}","username":"u","type":"",)"
                          R"("entityId":"job-1"})");
  // "value" occurs in both secret values, so its absence shows that neither reached the log.
  EXPECT_EQ(Logged().find("value"), std::string::npos);
}

// Storing the job's secrets creates something: once the request reached the
// service it is never sent again, whatever came back, and the error says
// that they may be stored.
TEST_F(SecretsTest, AStoreThatReachedTheServiceIsSentOnce) {
  const std::string path = WriteSecrets("A=first-value\n");
  // Three failures after the request left: 503, 504 and a dropped connection. Each must give
  // exactly one PUT.
  for (const char* response : {R"({"status": 503})", R"({"status": 504})", R"({"drop": true})"}) {
    // Reset clears the rules and requests, so each response is tried on its own and the PUT count
    // starts at zero.
    ASSERT_TRUE(fake_->Reset());
    ASSERT_TRUE(fake_->AddRules(R"({"method": "PUT", "path": "/logistics/v1.0/secrets/create", "response": )" +
                                std::string(response) + "}"));
    auto err = manager_.SetSecretsFromFile(support::Context::Background(), "job-1", path, "42");
    ASSERT_TRUE(err) << response;
    EXPECT_EQ(fake_->Requests("PUT").size(), 1u) << response;
    EXPECT_NE(err.Error().find("the job's secrets may have been stored. It was not sent again."), std::string::npos)
        << err.Error();
    EXPECT_EQ(Logged().find("first-value"), std::string::npos);
  }
}

TEST_F(SecretsTest, AnEmptySecretFileStoresNothing) {
  // A file holding only a comment line defines no secret, so it succeeds without a PUT.
  ASSERT_FALSE(manager_.SetSecretsFromFile(support::Context::Background(), "job-1", WriteSecrets("# none\n"), "42"));
  EXPECT_TRUE(fake_->Requests("PUT").empty());
}

TEST_F(SecretsTest, ARefusedStoreFailsAndItsLogNeverHoldsASecretValue) {
  // A service that echoes what it was sent.
  ASSERT_TRUE(fake_->AddRules(R"({"method": "PUT", "path": "/logistics/v1.0/secrets/create",
                                  "response": {"status": 400, "body": "rejected {\"A\":\"p@ss\\\"word\"} p@ss\"word"}})"));
  auto err =
      manager_.SetSecretsFromFile(support::Context::Background(), "job-1", WriteSecrets("A='p@ss\"word'\n"), "42");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "not able to set secrets");
  const std::string log = Logged();
  // Only the status of the refusal is logged.
  EXPECT_NE(log.find("response status is 400"), std::string::npos) << log;
  EXPECT_EQ(log.find("p@ss"), std::string::npos) << log;
}

}  // namespace
}  // namespace quorvex::secretsmanager
