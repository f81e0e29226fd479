// The login and the organisation preferences against the fake service, through
// the product's HTTP clients: the exact requests, what the answers change in
// the settings, the endpoint tables and the switches, and which failures end
// the run and which only warn.
#include "foundation/configmanager/configmanager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/built_in_endpoints.h"
#include "common/fake_service.h"
#include "common/fake_service_suite.h"
#include "common/service_test.h"
#include "common/quick_clients.h"
#include "common/service_entries.h"
#include "common/wait_until.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "foundation/requests/requests.h"

namespace quorvex::configmanager {
namespace {

using lumber::Level;
using testing::FakeService;

// The eight preference keys that name host tables. SwitchPreferences snapshots each one to show
// that switch-only preferences leave them untouched.
const char* const kPreferenceTables[] = {"SENTINEL_HOST",     "DISPATCHER_HOST", "RECEPTION_HOST", "FRONTEND_HOST",
                                         "ORCHESTRATOR_HOST", "LOGISTICS_HOST",  "XKQ_HOST",       "STORAGE_HOST"};

class ConfigManagerTest : public testing::ServiceTest<> {
 protected:
  // Both switches are process-wide globals that Update can set, so they are cleared around each
  // test.
  void SetUp() override {
    ServiceTest::SetUp();
    global::IsOnPrem = false;
    global::MobileDCEnabled = false;
  }
  void TearDown() override {
    global::IsOnPrem = false;
    global::MobileDCEnabled = false;
    ServiceTest::TearDown();
  }

  // An account "u"/"k" of organisation 42 with the given preferences.
  void Account(const std::string& preferences) {
    // The fake gets one account of organisation 42, and the preferences argument is spliced in raw
    // as the value under key "42". The argument must therefore itself be a JSON value.
    ASSERT_TRUE(fake_->AddService(R"({"accounts": [{"user": "u", "key": "k", "org_id": 42, "role": "admin"}],
                       "preferences": {"42": )" +
                                  preferences + "}}"));
  }

  // Update logs in and, only if that succeeds, fetches the preferences. Tests pass a cancellable
  // context to end a login that is waiting.
  support::error Update(const support::Context& ctx = support::Context::Background()) { return manager_.Update(ctx); }

  testing::QuickClients clients_;
  // Members initialise in declaration order, so clients_ exists before the requester and the
  // manager that refer to it.
  requests::HTTPRequester requester_{{.clients = clients_}};
  // cfg_ and logger_ come from the ServiceTest base, which is constructed before these members.
  ConfigManager manager_{{.cfg = cfg_, .logger = logger_, .clients = clients_, .requester = requester_}};
};

// The login posts the credentials as a JSON body and sends neither an Authorization nor a
// Content-Type header. The preference GET then uses Basic authorization built from user and key,
// declares JSON and sends an empty body. OrgID and OrgRole are taken from the login answer.
TEST_F(ConfigManagerTest, LogsInWithTheCredentialsInTheBodyOnlyThenFetchesThePreferences) {
  Account("{}");
  ASSERT_FALSE(Update());
  EXPECT_EQ(cfg_.OrgID, "42");
  EXPECT_EQ(cfg_.OrgRole, "admin");

  auto seen = fake_->Requests();
  // Exactly two requests are made, one login and one preference fetch, with no retries.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/user/token/auth");
  EXPECT_EQ(seen[0].body, R"({"username":"u","token":"k"})");
  EXPECT_FALSE(seen[0].HasHeader("Authorization"));
  EXPECT_FALSE(seen[0].HasHeader("Content-Type"));

  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].path, "/api/org_preferences/42");
  EXPECT_EQ(seen[1].Header("Authorization"), "Basic dTpr");  // u:k
  EXPECT_EQ(seen[1].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_TRUE(logger_.Messages(Level::Error).empty());
  EXPECT_TRUE(logger_.Messages(Level::Warn).empty());
}

// A null org_id becomes "0", which is then used in the preference path. A null role becomes an
// empty string.
TEST_F(ConfigManagerTest, AnAnswerWithoutOrganisationGivesOrganisationZero) {
  ASSERT_TRUE(fake_->AddService(R"({"accounts": [{"user": "u", "key": "k", "org_id": null, "role": null}],
                     "preferences": {"0": {}}})"));
  ASSERT_FALSE(Update());
  EXPECT_EQ(cfg_.OrgID, "0");
  EXPECT_EQ(cfg_.OrgRole, "");
  EXPECT_EQ(fake_->Requests("GET").at(0).path, "/api/org_preferences/0");
}

// Each host preference overwrites every environment entry of its table, not only the one for
// cfg_.Env. KRVA_HOST is not among the keys and stays as it was.
TEST_F(ConfigManagerTest, HostPreferencesReplaceTheirTablesInEveryEnvironment) {
  cfg_.Env = "stage";
  Account(R"({"SENTINEL_HOST": "https://s.example", "DISPATCHER_HOST": "https://d.example",
              "RECEPTION_HOST": "https://r.example", "FRONTEND_HOST": "https://f.example",
              "ORCHESTRATOR_HOST": "https://o.example", "LOGISTICS_HOST": "https://l.example",
              "XKQ_HOST": "https://x.example", "STORAGE_HOST": "https://st.example"})");
  const auto krva = testing::ServiceEntries(global::KRVA_HOST);
  const auto storage = testing::ServiceEntries(global::STORAGE_HOST);
  ASSERT_FALSE(Update());

  const std::map<std::string, std::string> want = {
      {"SENTINEL_HOST", "https://s.example"},     {"DISPATCHER_HOST", "https://d.example"},
      {"RECEPTION_HOST", "https://r.example"},    {"FRONTEND_HOST", "https://f.example"},
      {"ORCHESTRATOR_HOST", "https://o.example"}, {"LOGISTICS_HOST", "https://l.example"},
      {"XKQ_HOST", "https://x.example"},          {"STORAGE_HOST", "https://st.example"}};
  for (const auto& [table, host] : want) {
    const auto entries = testing::ServiceEntries(table);
    ASSERT_FALSE(entries.empty()) << table;
    for (const auto& [env, value] : entries) EXPECT_EQ(value, host) << table << " " << env;
  }
  // The storage table has no preprod entry, and gets none.
  EXPECT_EQ(testing::ServiceEntries(global::STORAGE_HOST).size(), storage.size());
  EXPECT_EQ(testing::ServiceEntries(global::KRVA_HOST), krva);
}

// mobileDC sets MobileDCEnabled, and an absent or null value counts as true. quorvexOnPremEnabled
// true turns IsOnPrem on, but false does not turn it off, as the last case shows. No case changes
// a host table.
TEST_F(ConfigManagerTest, SwitchPreferences) {
  struct Case {
    const char* preferences;
    bool onPremBefore;
    bool onPrem;
    bool mobileDC;
  };
  const Case cases[] = {
      {R"({"mobileDC": false})", false, false, false},
      {R"({})", false, false, true},
      {R"({"mobileDC": null})", false, false, true},
      {R"({"mobileDC": true, "quorvexOnPremEnabled": true})", false, true, true},
      {R"({"quorvexOnPremEnabled": false})", true, true, true},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh fake, the built-in tables and the fake's hosts overrides, then
    // snapshots the host tables to compare them after Update.
    ASSERT_TRUE(fake_->Reset());
    testing::RestoreBuiltInEndpoints();
    ASSERT_FALSE(global::LoadHostsOverrides(fake_->HostsFile()));
    std::map<std::string, std::map<std::string, std::string>> before;
    for (const char* table : kPreferenceTables) before[table] = testing::ServiceEntries(table);
    global::IsOnPrem = c.onPremBefore;
    // MobileDCEnabled starts at the opposite of the expected value, which proves that Update wrote
    // it.
    global::MobileDCEnabled = !c.mobileDC;
    Account(c.preferences);
    ASSERT_FALSE(Update()) << c.preferences;
    EXPECT_EQ(global::IsOnPrem.load(), c.onPrem) << c.preferences;
    EXPECT_EQ(global::MobileDCEnabled.load(), c.mobileDC) << c.preferences;
    for (const char* table : kPreferenceTables) EXPECT_EQ(testing::ServiceEntries(table), before[table]) << table;
  }
}

// Preference() returns the parsed document, and unknown keys are ignored. DifferentialUpload is
// present only when given, with ForcedDisabled false by default. MobileDC stays empty when the key
// is absent.
TEST_F(ConfigManagerTest, KeepsThePreferencesForTheJobFileLoader) {
  Account(R"({"GLOBAL_TIMEOUT": 300, "TEST_SUITE_TIMEOUT": 90, "TEST_SUITE_STEP_TIMEOUT": 30,
              "TESTS_PER_TUNNEL": 12, "TUNNEL_MAX_SSH_CONNECTIONS": 5,
              "differentialUpload": {"enabled": true, "ttlHours": 24}, "unknown": [1]})");
  ASSERT_FALSE(Update());
  const OrgPreferences& p = manager_.Preference();
  EXPECT_EQ(p.GlobalTimeout, 300);
  EXPECT_EQ(p.TestSuiteTimeout, 90);
  EXPECT_EQ(p.TestSuiteStepTimeout, 30);
  EXPECT_EQ(p.TestsPerTunnel, 12);
  EXPECT_EQ(p.TunnelMaxSSHConnections, 5);
  ASSERT_TRUE(p.DifferentialUpload.has_value());
  EXPECT_TRUE(p.DifferentialUpload->Enabled);
  EXPECT_EQ(p.DifferentialUpload->TTLHours, 24);
  EXPECT_FALSE(p.DifferentialUpload->ForcedDisabled);
  EXPECT_FALSE(p.MobileDC.has_value());
}

// Any login failure is returned as a coded error and logs one error line that is not shown on the
// console. OrgID stays empty, and the preference GET is never sent, so the SENTINEL_HOST
// preference is not applied.
TEST_F(ConfigManagerTest, AFailedLoginEndsTheRunBeforeThePreferences) {
  struct Case {
    const char* name;
    const char* rules;  // scripted answers of the login, if any
    const char* key;
    errs::Err want;
  };
  // The login goes to the prod KRVA_HOST entry, which is read here so the expected messages name
  // the same base.
  const std::string krva = global::Endpoint(global::KRVA_HOST, "prod").value_or("");
  const Case cases[] = {
      {"refused", nullptr, "wrong", errs::ErrHTTPResp(401, {"Invalid user/key credentials"})},
      // The service answered every attempt: what it answered is said, and
      // the connection is not blamed.
      {"server error", R"({"path": "/api/user/token/auth", "response": {"status": 503}})", "k",
       errs::New("ERR:HTTP:HOST", "No usable answer came from KRVA_HOST :: " + krva + " - prod: POST " + krva +
                                      "/api/user/token/auth giving up after 5 attempt(s): unexpected HTTP status 503 "
                                      "Service Unavailable")},
      // The request went out and nothing came back: not a connection problem.
      {"no answer", R"({"path": "/api/user/token/auth", "response": {"drop": true}})", "k",
       errs::New("ERR:HTTP:HOST", "No whole answer came from KRVA_HOST :: " + krva + " - prod: POST \"" + krva +
                                      "/api/user/token/auth\": Empty reply from server")},
      {"not json", R"({"path": "/api/user/token/auth", "response": {"body": "welcome"}})", "k",
       errs::ErrJSONUnmarshal(support::New("x"))},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fake_->Reset());
    logger_.Clear();
    Account(R"({"SENTINEL_HOST": "https://s.example"})");
    if (c.rules) {
      ASSERT_TRUE(fake_->AddRules(c.rules));
    }
    cfg_.Key = c.key;
    // Cleared so the check below shows that a failed login sets no organisation.
    cfg_.OrgID.clear();
    auto err = Update();
    ASSERT_TRUE(err) << c.name;
    const errs::Err* coded = errs::AsErr(err);
    ASSERT_NE(coded, nullptr) << c.name;
    EXPECT_EQ(coded->Code, c.want.Code) << c.name;
    // For the JSON case only the code is compared, because its message carries the parser's own
    // text.
    if (c.want.Code != "ERR::JSON::UN_MAR") {
      EXPECT_EQ(coded->Message, c.want.Message) << c.name;
      EXPECT_EQ(coded->Extras, c.want.Extras) << c.name;
      EXPECT_EQ(logger_.Messages(Level::Error),
                std::vector<std::string>{lumber::ErrorPrefix() + "    " + c.want.Error() +
                                         " - error in authenticating user."})
          << c.name;
    }
    // The run shows the error as it ends: the line about it is the log's alone.
    for (const auto& entry : logger_.Entries()) EXPECT_FALSE(entry.onConsole) << c.name << ": " << entry.message;
    EXPECT_EQ(cfg_.OrgID, "") << c.name;
    EXPECT_TRUE(fake_->Requests("GET").empty()) << c.name;
    EXPECT_NE(global::Endpoint(global::SENTINEL_HOST, "prod"), "https://s.example") << c.name;
  }
  // A refused login is not tried again; a server error is, as every call of
  // the four-retry client.
  ASSERT_TRUE(fake_->Reset());
  Account("{}");
  cfg_.Key = "wrong";
  ASSERT_TRUE(Update());
  // A refused login makes one request in all: it is not retried and no preference fetch follows.
  EXPECT_EQ(fake_->Requests().size(), 1u);
}

// After a successful login, a failed preference fetch does not fail Update. It logs one warning
// with a fixed suffix, keeps the organisation and role, and applies no part of the document.
// MobileDCEnabled stays false and GlobalTimeout stays zero.
TEST_F(ConfigManagerTest, AFailedPreferenceFetchOnlyWarns) {
  struct Case {
    const char* name;
    const char* rules;
    errs::Err want;
  };
  const std::string krva = global::Endpoint(global::KRVA_HOST, "prod").value_or("");
  const Case cases[] = {
      {"no preferences", nullptr, errs::ErrHTTPResp(404)},
      {"not json", R"({"path": "/api/org_preferences/42", "response": {"body": "<html>"}})",
       errs::ErrJSONUnmarshal(support::New("x"))},
      // A document with a field of the wrong kind is refused whole: its host
      // is not applied either.
      {"wrong kind",
       R"({"path": "/api/org_preferences/42",
           "response": {"body": {"SENTINEL_HOST": "https://s.example", "GLOBAL_TIMEOUT": "soon"}}})",
       errs::ErrJSONUnmarshal(support::New("x"))},
      // The request went out and nothing came back: not a connection problem.
      {"no answer", R"({"path": "/api/org_preferences/42", "response": {"drop": true}})",
       errs::New("ERR:HTTP:HOST", "No whole answer came from KRVA_HOST :: " + krva + " - prod: GET \"" + krva +
                                      "/api/org_preferences/42\": Empty reply from server")},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fake_->Reset());
    logger_.Clear();
    // This account has no preferences entry, so without a rule the fetch gets a 404.
    ASSERT_TRUE(fake_->AddService(R"({"accounts": [{"user": "u", "key": "k", "org_id": 42, "role": "viewer"}]})"));
    if (c.rules) {
      ASSERT_TRUE(fake_->AddRules(c.rules));
    }
    const auto sentinel = testing::ServiceEntries(global::SENTINEL_HOST);
    ASSERT_FALSE(Update()) << c.name;
    EXPECT_EQ(cfg_.OrgID, "42") << c.name;
    EXPECT_EQ(cfg_.OrgRole, "viewer") << c.name;
    const auto warnings = logger_.Messages(Level::Warn);
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    // Parse errors embed parser text, so only their code and the suffix are checked. Other
    // warnings are compared whole.
    if (c.want.Code == "ERR::JSON::UN_MAR") {
      EXPECT_NE(warnings[0].find("ERR::JSON::UN_MAR"), std::string::npos) << warnings[0];
      EXPECT_TRUE(warnings[0].ends_with(" - Error finding the configuration/preferences for the user.")) << warnings[0];
    } else {
      EXPECT_EQ(warnings[0], c.want.Error() + " - Error finding the configuration/preferences for the user.");
    }
    EXPECT_TRUE(logger_.Messages(Level::Error).empty()) << c.name;
    EXPECT_EQ(testing::ServiceEntries(global::SENTINEL_HOST), sentinel) << c.name;
    EXPECT_FALSE(global::MobileDCEnabled.load()) << c.name;
    EXPECT_EQ(manager_.Preference().GlobalTimeout, 0) << c.name;
  }
}

// Cancelling the context while the fake holds the login answer makes Update return an error. The
// ten-second bound shows that the return came from the cancellation, since the fake never answers.
TEST_F(ConfigManagerTest, AnEndedContextEndsAWaitingLogin) {
  Account("{}");
  ASSERT_TRUE(fake_->AddRules(R"({"path": "/api/user/token/auth", "response": {"hold": "never"}})"));
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  std::chrono::steady_clock::time_point cancelled;
  // Cancels from another thread once the fake has recorded the login POST, so Update is already
  // waiting when the context ends.
  std::thread canceller([&cancel, &cancelled] {
    // Once the login waits at the fake.
    EXPECT_TRUE(testing::WaitUntil([] { return fake_->Requests("POST").size() == 1; }));
    cancelled = std::chrono::steady_clock::now();
    cancel();
  });
  auto err = Update(ctx);
  const auto returned = std::chrono::steady_clock::now();
  // Joined before the checks, so that the thread's write to cancelled is finished before it is
  // read.
  canceller.join();
  EXPECT_TRUE(err);
  EXPECT_LT(returned - cancelled, std::chrono::seconds(10)) << "the fake holds the answer for ever";
  EXPECT_EQ(cfg_.OrgID, "");
}

}  // namespace
}  // namespace quorvex::configmanager
