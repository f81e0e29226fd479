// The project API's client against the fake service: the exact requests of a
// lookup and a creation, how each kind of answer maps to the reply, status
// and error the project step acts on, and the project step itself over the
// real client.
#include "packaging/projectmanager/projectmanager.h"

#include <gtest/gtest.h>

#include "common/account_config.h"
#include "common/built_in_endpoints.h"
#include "common/fake_service.h"
#include "common/fake_service_suite.h"
#include "common/http_test_server.h"
#include "common/quick_clients.h"
#include "common/recording_logger.h"
#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "foundation/requests/requests.h"
#include "jobfile/models/schema.h"

namespace quorvex::projectmanager {
namespace {

// Each call in these tests runs under a fresh background context.
support::Context Bg() {
  return support::Context::Background();
}

// Each test starts from a reset fake service with account u/k and two projects. The second
// project's name holds blanks and an ampersand to exercise query encoding.
class ProjectManagerTest : public testing::FakeServiceSuite<> {
 protected:
  void SetUp() override {
    ASSERT_NE(fake_, nullptr);
    ASSERT_TRUE(fake_->Reset());
    // A falsy result means the hosts file, which points the service names at the fake, was loaded.
    ASSERT_FALSE(global::LoadHostsOverrides(fake_->HostsFile()));
    ASSERT_TRUE(fake_->AddService(R"({"accounts": [{"user": "u", "key": "k"}],
        "projects": [{"id": "P-1", "name": "Web", "type": "custom"},
                     {"id": "p-2", "name": "My Web & Co", "type": "default"}]})"));
  }
  // Restores the endpoints that TheQueryIsURLEncodedOnTheWire overrides with SetEndpoint, so the
  // override does not leak into later tests.
  void TearDown() override { testing::RestoreBuiltInEndpoints(); }

  // Every answer of GET project calls comes from `response` (the control
  // API's JSON form).
  void AnswerLookups(const std::string& response) {
    // The path pattern matches any prefix and any project ID, so every lookup gets this answer.
    // Creations are left to the fake's own behaviour.
    ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "*/v1.0/project/*", "response": )" + response + "}"));
  }

  // The manager is declared after cfg_, logger_ and requester_ and so is built from them once they
  // exist. A later test changes cfg_.Env after construction and expects the manager to see the
  // change.
  config::Config cfg_ = testing::AccountConfig();
  testing::RecordingLogger logger_;
  testing::QuickClients clients_;
  requests::HTTPRequester requester_{{.clients = clients_}};
  projectManager manager_ = NewProjectManager({.cfg = cfg_, .logger = logger_, .requester = requester_});
};

// Without an ID, the lookup still targets a project path, using the fixed segment
// dummy-project-id, and sends name and type in the query.
TEST_F(ProjectManagerTest, ALookupByNameAndTypeAsksTheSentinelWithAnEncodedQuery) {
  struct Case {
    const char* name;
    const char* type;
    const char* query;  // as the fake decoded it
    const char* id;
  };
  // The fake finds the second project only when the blanks and the
  // ampersand of its name arrived encoded.
  const Case cases[] = {
      {"Web", "custom", "name=Web&type=custom", "P-1"},
      {"My Web & Co", "default", "name=My Web & Co&type=default", "p-2"},
  };
  // Resetting and re-seeding per case keeps the fake's request log at exactly this case's one
  // request.
  for (const auto& c : cases) {
    ASSERT_TRUE(fake_->Reset());
    SetUp();
    core::ProjectLookup found = manager_.GetProject(Bg(), "", c.name, c.type);
    ASSERT_FALSE(found.err) << c.name << ": " << found.err.Error();
    EXPECT_EQ(found.status, 200);
    ASSERT_TRUE(found.reply);
    EXPECT_EQ(found.reply->Status, "success");
    EXPECT_EQ(found.reply->Data.ID, c.id);
    EXPECT_EQ(found.reply->Data.Name, c.name);
    EXPECT_EQ(found.reply->Data.Type, c.type);

    auto seen = fake_->Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/sentinel/v1.0/project/dummy-project-id");
    // rawQuery is compared as the fake decoded it (see the field's note). The encoded form is
    // checked in TheQueryIsURLEncodedOnTheWire.
    EXPECT_EQ(seen[0].rawQuery, c.query);
    EXPECT_EQ(seen[0].body, "");
    EXPECT_EQ(seen[0].Header("Authorization"), "Basic dTpr");  // u:k
    EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  }
}

// A plain test server records the raw request target, so the encoding itself is visible: blanks
// become '+' and the ampersand becomes %26. The sentinel endpoint for "prod" is pointed at that
// server under an "/s" prefix.
TEST_F(ProjectManagerTest, TheQueryIsURLEncodedOnTheWire) {
  auto server = testing::TestServer::Start([](const testing::RecordedRequest&) {
    return testing::ScriptedAnswer{200, R"({"data": {"id": "x", "name": "My Web & Co"}})"};
  });
  global::SetEndpoint(global::SENTINEL_HOST, "prod", server->URL() + "/s");
  core::ProjectLookup found = manager_.GetProject(Bg(), "", "My Web & Co", "default");
  ASSERT_FALSE(found.err) << found.err.Error();
  ASSERT_EQ(server->Requests().size(), 1u);
  EXPECT_EQ(server->Requests()[0].target, "/s/v1.0/project/dummy-project-id?name=My+Web+%26+Co&type=default");
}

// With an ID the path carries it and the query stays empty. A given name is still compared with
// the reply, and a difference yields kMismatch with status 200 and no reply.
TEST_F(ProjectManagerTest, ALookupByIDSendsNoQueryButStillChecksAGivenName) {
  core::ProjectLookup found = manager_.GetProject(Bg(), "P-1", "Web", "ignored");
  ASSERT_FALSE(found.err) << found.err.Error();
  ASSERT_TRUE(found.reply);
  EXPECT_EQ(found.reply->Data.Type, "custom");  // the type is never compared
  auto seen = fake_->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/sentinel/v1.0/project/P-1");
  EXPECT_EQ(seen[0].rawQuery, "");

  found = manager_.GetProject(Bg(), "P-1", "Api", "custom");
  EXPECT_FALSE(found.reply);
  EXPECT_EQ(found.status, 200);
  ASSERT_TRUE(found.err);
  EXPECT_EQ(found.err.Error(), kMismatch);
  EXPECT_EQ(fake_->Requests().back().rawQuery, "");
}

// The ID is escaped as a single path segment: the slash, blank and question mark become %2F, %20
// and %3F.
TEST_F(ProjectManagerTest, AnIDIsSentAsOnePathSegment) {
  ASSERT_TRUE(fake_->AddService(R"({"projects": [{"id": "a/b c?d", "name": "Odd"}]})"));
  core::ProjectLookup found = manager_.GetProject(Bg(), "a/b c?d", "", "");
  ASSERT_FALSE(found.err) << found.err.Error();
  EXPECT_EQ(fake_->Requests().back().path, "/sentinel/v1.0/project/a%2Fb%20c%3Fd");
}

// Maps each kind of answer to the status and error that the project step receives.
TEST_F(ProjectManagerTest, TheAnswerDecidesTheStatusAndError) {
  // The decoder's complaint about an HTML page, as the codec words it.
  models::ProjectReponse scratch;
  // Taken from the same decoder, so the expected text follows its wording instead of repeating it.
  const std::string htmlError = support::FromServiceJson("<html>down</html>", scratch).Error();

  struct Case {
    const char* what;
    const char* response;  // nullptr: the fake's own answer
    const char* id;
    const char* name;
    int status;
    std::string err;  // empty: found
  };
  // IDs and names are compared exactly: "p-1", "P-1 " and "web" all mismatch. 400 maps to
  // kBadRequest, 401 and 403 to kNoAccess, and 404 to kNotFound even with a matching body. 409
  // gives only the generic non-20x text. A 200 with HTML fails in the decoder.
  const Case cases[] = {
      {"found by ID", nullptr, "P-1", "", 200, ""},
      {"found by name", nullptr, "", "Web", 200, ""},
      {"unknown ID", nullptr, "P-9", "", 404, std::string(kNotFound)},
      {"unknown name", nullptr, "", "Api", 404, std::string(kNotFound)},
      {"ID differs in case", R"({"body": {"status": "success", "data": {"id": "p-1", "name": "Web"}}})", "P-1", "", 200,
       std::string(kMismatch)},
      {"ID differs in length", R"({"body": {"data": {"id": "P-1 ", "name": "Web"}}})", "P-1", "", 200,
       std::string(kMismatch)},
      {"name differs", R"({"body": {"data": {"id": "P-1", "name": "web"}}})", "", "Web", 200, std::string(kMismatch)},
      {"400", R"({"status": 400, "body": {"data": {"id": "P-1"}}})", "P-1", "", 400, std::string(kBadRequest)},
      {"401", R"({"status": 401, "body": "no"})", "P-1", "", 401, std::string(kNoAccess)},
      {"403", R"({"status": 403})", "", "Web", 403, std::string(kNoAccess)},
      {"404 with a matching body", R"({"status": 404, "body": {"data": {"id": "P-1"}}})", "P-1", "", 404,
       std::string(kNotFound)},
      {"409 with a matching body", R"({"status": 409, "body": {"data": {"id": "P-1", "name": "Web"}}})", "P-1", "Web",
       409, "non-20x status code 409"},
      // The body of an answer that is not 2xx is never read as a project.
      {"409 naming another project", R"({"status": 409, "body": {"data": {"id": "P-2"}}})", "P-1", "", 409,
       "non-20x status code 409"},
      {"409 with an HTML page", R"({"status": 409, "body": "<html>down</html>"})", "P-1", "", 409,
       "non-20x status code 409"},
      {"200 with an HTML page", R"({"body": "<html>down</html>"})", "", "Web", 200, htmlError},
  };
  // Rules are added only when the case supplies an answer; otherwise the seeded projects answer
  // the lookup.
  for (const auto& c : cases) {
    ASSERT_TRUE(fake_->Reset());
    SetUp();
    if (c.response) AnswerLookups(c.response);
    core::ProjectLookup found = manager_.GetProject(Bg(), c.id, c.name, "custom");
    EXPECT_EQ(found.status, c.status) << c.what;
    // An empty expected error means the lookup must succeed with a reply.
    if (c.err.empty()) {
      EXPECT_FALSE(found.err) << c.what << ": " << found.err.Error();
      EXPECT_TRUE(found.reply) << c.what;
      continue;
    }
    EXPECT_FALSE(found.reply) << c.what;
    ASSERT_TRUE(found.err) << c.what;
    EXPECT_EQ(found.err.Error(), c.err) << c.what;
  }
}

// A server error is retried and then reported as a call that got no answer:
// status 0 and the client's own failure, never a not-found that would make
// the project step create a project.
TEST_F(ProjectManagerTest, AServerErrorOrNoAnswerIsACallWithoutAnswer) {
  // Both a 500 and a dropped connection are retried until five requests were made, then reported
  // with status 0. A 0 keeps the project step from treating the failure like a 404 and creating a
  // project.
  for (const char* response : {R"({"status": 500, "body": "<html>oops</html>"})", R"({"drop": true})"}) {
    ASSERT_TRUE(fake_->Reset());
    SetUp();
    AnswerLookups(response);
    core::ProjectLookup found = manager_.GetProject(Bg(), "", "Web", "custom");
    EXPECT_EQ(found.status, 0) << response;
    EXPECT_FALSE(found.reply);
    ASSERT_TRUE(found.err) << response;
    EXPECT_NE(found.err.Error().find("giving up after 5 attempt(s)"), std::string::npos) << found.err.Error();
    EXPECT_EQ(fake_->Requests().size(), 5u) << response;
  }

  // An environment without a sentinel fails the same way, without a request.
  cfg_.Env = "nowhere";
  // Status 0 here comes from the missing sentinel endpoint for the changed environment, not from
  // an answer.
  core::ProjectLookup found = manager_.GetProject(Bg(), "P-1", "", "");
  EXPECT_EQ(found.status, 0);
  EXPECT_TRUE(found.err);
}

// A creation POSTs to the logistics service's project path without a query. The fake gives the
// first created project the ID "project-1".
TEST_F(ProjectManagerTest, ACreationPostsTheDetailsToTheLogisticsService) {
  models::ProjectDetails details;
  details.Name = "Web";
  details.Type = "default";
  auto made = manager_.CreateProject(Bg(), details);
  ASSERT_TRUE(made.ok()) << made.err().Error();
  EXPECT_EQ(made->Data.ID, "project-1");
  EXPECT_EQ(made->Data.Name, "Web");

  auto seen = fake_->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/logistics/v1.0/project");
  EXPECT_EQ(seen[0].rawQuery, "");
  // Unset fields are still sent, as empty strings, in this fixed order.
  EXPECT_EQ(seen[0].body, R"({"name":"Web","type":"default","basePath":"","digestPath":"","digestSASURL":""})");
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic dTpr");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
}

// A 409 fails with the call's generic text. A 201 passes the status check, but a body that is not
// JSON then fails in the decoder.
TEST_F(ProjectManagerTest, ACreationFailsWithTheCallsOwnErrorOrTheDecoders) {
  models::ProjectDetails details;
  details.Name = "Web";
  models::ProjectReponse scratch;
  struct Case {
    const char* response;
    std::string err;
  };
  const Case cases[] = {
      {R"({"status": 409, "body": {"status": "failed", "error": "exists"}})", "non-20x status code 409"},
      {R"({"status": 201, "body": "created"})", support::FromServiceJson("created", scratch).Error()},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fake_->Reset());
    SetUp();
    ASSERT_TRUE(fake_->AddRules(R"({"method": "POST", "path": "*/v1.0/project", "response": )" +
                                std::string(c.response) + "}"));
    auto made = manager_.CreateProject(Bg(), details);
    ASSERT_FALSE(made.ok()) << c.response;
    EXPECT_EQ(made.err().Error(), c.err) << c.response;
  }
}

// A creation that reached the service is never sent again, whatever it was
// answered, and says that the project may exist.
TEST_F(ProjectManagerTest, ACreationThatReachedTheServiceIsSentOnce) {
  // Unlike the lookup's five attempts, a 502, a 504 or a dropped connection on a creation leads to
  // exactly one POST. The error says the project may exist.
  models::ProjectDetails details;
  details.Name = "Web";
  for (const char* response : {R"({"status": 502})", R"({"status": 504})", R"({"drop": true})"}) {
    ASSERT_TRUE(fake_->Reset());
    SetUp();
    ASSERT_TRUE(
        fake_->AddRules(R"({"method": "POST", "path": "*/v1.0/project", "response": )" + std::string(response) + "}"));
    auto made = manager_.CreateProject(Bg(), details);
    ASSERT_FALSE(made.ok()) << response;
    EXPECT_EQ(fake_->Requests("POST").size(), 1u) << response;
    EXPECT_NE(made.err().Error().find("the project may have been made. It was not sent again."), std::string::npos)
        << made.err().Error();
  }
}

// The project step over the real client: a missing project is created once,
// and a failed lookup that is no 404 creates nothing.
TEST_F(ProjectManagerTest, TheProjectStepCreatesAMissingProjectOnlyAfterA404) {
  // First run: the lookup for "Api" gets a 404, so the step creates the project and copies back
  // its ID and type. A falsy result means the step succeeded.
  models::Project project;
  project.Name = "Api";
  ASSERT_FALSE(core::ValidateAndCreateProject(Bg(), manager_, project, false, false));
  EXPECT_EQ(project.ID, "project-1");
  EXPECT_EQ(project.Type, "default");
  ASSERT_EQ(fake_->Requests("POST").size(), 1u);

  models::Project again;
  again.Name = "Api";
  // Second run: the lookup now finds "Api" by name, so no second POST is made.
  ASSERT_FALSE(core::ValidateAndCreateProject(Bg(), manager_, again, false, false));
  EXPECT_EQ(again.ID, "project-1");
  EXPECT_EQ(fake_->Requests("POST").size(), 1u);  // found, not created again

  // A 409 on the lookup is no 404, so the step fails, makes no POST and leaves the ID empty.
  AnswerLookups(R"({"status": 409, "body": "<html>busy</html>"})");
  models::Project busy;
  busy.Name = "Other";
  EXPECT_TRUE(core::ValidateAndCreateProject(Bg(), manager_, busy, false, false));
  EXPECT_EQ(busy.ID, "");
  EXPECT_EQ(fake_->Requests("POST").size(), 1u);
}

}  // namespace
}  // namespace quorvex::projectmanager
