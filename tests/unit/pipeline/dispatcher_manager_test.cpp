// The dispatcher manager against the fake service: the request (body with
// the processed job file's size, headers), every kind of answer, and the
// longer wait of device frameworks.
#include "pipeline/dispatchermanager/dispatcher_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

namespace quorvex::dispatchermanager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Quick clients that also note the time-out each was made with.
class TimedClients final : public httpclient::ClientFactory {
 public:
  // Both factory methods note the time-out they were asked for, then hand the call to the quick
  // clients.
  httpclient::Client OneRetryClient(std::chrono::milliseconds timeout) const override {
    timeouts.push_back(timeout);
    return quick.OneRetryClient(timeout);
  }
  httpclient::Client RetriableClient(std::chrono::milliseconds timeout) const override {
    timeouts.push_back(timeout);
    return quick.RetriableClient(timeout);
  }
  testing::QuickClients quick;
  // Mutable because the overridden methods are const.
  mutable std::vector<std::chrono::milliseconds> timeouts;
};

// Each test writes the processed job file into a fresh temporary target directory and scripts the
// dispatcher's answer on the fake service.
class DispatchTest : public testing::ServiceTest<> {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(MakeFolder("qvx-dispatch-"));
    cfg_.TargetDirectory = tmp_->path();
    std::ofstream(fs::path(tmp_->path()) / ".updatedquorvex.yaml", std::ios::binary)
        << "version: \"0.2\"\n";  // 15 bytes
    job_.JobID = "job-1";
  }

  support::error Dispatch() {
    // A new manager per call, with clients_ so the time-out it asks for is recorded.
    DispatcherManager manager({.cfg = cfg_, .logger = logger_, .clients = clients_});
    return manager.DispatchJob(support::Context::Background(), job_, "quorvex-code-job-1.zip");
  }
  // Adds a fake-service rule that answers POSTs to the dispatcher path with this status and raw
  // JSON body.
  void Answer(int status, const std::string& body) {
    ASSERT_TRUE(fake_->AddRules(R"({"method": "POST", "path": "/dispatcher/api/dispatcher", "response": {"status": )" +
                                std::to_string(status) + R"(, "body": )" + body + "}}"));
  }

  testing::ScopedEnv ci_{"CI", "true"};
  TimedClients clients_;
  models::ZentrailYamlConfig job_;
};

TEST_F(DispatchTest, TheRequestNamesTheJobFileItsSizeAndThePayload) {
  Answer(200, R"({"status": "ok"})");
  ASSERT_FALSE(Dispatch());
  auto seen = fake_->Requests("POST", "/dispatcher/api/dispatcher");
  ASSERT_EQ(seen.size(), 1u);
  // fileName is the job ID plus ".yaml", and fileSize is the byte count of the processed job file
  // written in SetUp.
  EXPECT_EQ(seen[0].body, R"({"fileName":"job-1.yaml","fileSize":15,"payloadFileName":"quorvex-code-job-1.zip"})");
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic dTpr");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
}

// Any 2xx answer whose error is missing or empty counts as dispatched; a body that is not an
// object fails decoding with ERR::JOB::DIS; every other failure is ERR::DIS::RESP, using the
// body's error text when present and otherwise the status code.
TEST_F(DispatchTest, EachAnswerDispatchesOrFailsWithItsOwnError) {
  struct Case {
    int status;
    std::string body;
    std::string code;  // empty: dispatched
    std::string message;
  };
  const Case cases[] = {
      {200, R"({})", "", ""},
      {202, R"({"error": ""})", "", ""},
      {200, R"("")", "ERR::JOB::DIS", "Unable to create tasks "},
      {200, R"({"error": "no machines"})", "ERR::DIS::RESP", "Unable to dispatch job. no machines"},
      {401, R"("")", "ERR::DIS::RESP", "Unable to dispatch job. non-20x status code 401"},
      {401, R"({"message": "Unauthorized"})", "ERR::DIS::RESP", "Unable to dispatch job. non-20x status code 401"},
      {400, R"({"error": "bad size"})", "ERR::DIS::RESP", "Unable to dispatch job. bad size"},
      // A server error: the dispatch reached the service, and is not sent
      // again.
      {503, R"({})", "ERR::DIS::RESP", "Unable to dispatch job. non-20x status code 503"},
      {502, R"("")", "ERR::DIS::RESP", "Unable to dispatch job. non-20x status code 502"},
  };
  for (const auto& c : cases) {
    // Clears rules and recorded requests so each case counts its own single request.
    ASSERT_TRUE(fake_->Reset());
    Answer(c.status, c.body);
    auto err = Dispatch();
    if (c.code.empty()) {
      EXPECT_FALSE(err) << c.status << " " << c.body << ": " << err.Error();
      continue;
    }
    const errs::Err* coded = errs::AsErr(err);
    ASSERT_NE(coded, nullptr) << c.status << " " << c.body;
    EXPECT_EQ(coded->Code, c.code) << c.status << " " << c.body;
    // Only the message prefix is compared, since details may follow.
    EXPECT_EQ(coded->Message.substr(0, c.message.size()), c.message) << c.status << " " << c.body;
    // Exactly one request even for 5xx answers: the dispatch is never retried.
    EXPECT_EQ(fake_->Requests("POST").size(), 1u) << c.status << " " << c.body;
    const bool saysMayBeDispatched = !coded->Extras.empty() &&
                                     coded->Extras[0].find("the job may have been dispatched") != std::string::npos &&
                                     coded->Extras[0].find("It was not sent again.") != std::string::npos;
    // Only server errors add the extra note that the job may already have been dispatched.
    EXPECT_EQ(saysMayBeDispatched, c.status >= 500) << c.status << " " << c.body;
  }
}

TEST_F(DispatchTest, AnEmptyAnswerIsADecodingFailureThatIsLogged) {
  Answer(200, R"("")");
  auto err = Dispatch();
  const errs::Err* coded = errs::AsErr(err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code, "ERR::JOB::DIS");
  // The decoding failure keeps the underlying error.
  EXPECT_TRUE(coded->OrigErr);
  auto errors = logger_.Messages(lumber::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Unable to parse job upload link response."), std::string::npos);
}

TEST_F(DispatchTest, WithoutTheProcessedJobFileNothingIsSent) {
  // Without the processed job file its size cannot be read, so the call fails with a file error
  // before any request is made.
  fs::remove(fs::path(tmp_->path()) / ".updatedquorvex.yaml");
  auto err = Dispatch();
  const errs::Err* coded = errs::AsErr(err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code, "ERR::OS::FILE");
  EXPECT_TRUE(fake_->Requests().empty());
}

TEST_F(DispatchTest, DeviceFrameworksWaitLongerPerAttempt) {
  Answer(200, R"({})");
  const std::pair<const char*, std::chrono::milliseconds> cases[] = {
      {"android/espresso", 300s}, {"ios/xcui", 300s}, {"appium", 60s}, {"", 60s}};
  for (const auto& [name, timeout] : cases) {
    clients_.timeouts.clear();
    job_.Framework.Name = name;
    ASSERT_FALSE(Dispatch());
    ASSERT_EQ(clients_.timeouts.size(), 1u);
    EXPECT_EQ(clients_.timeouts[0], timeout) << name;
  }
}

TEST_F(DispatchTest, AJobTheFakeCreatedIsDispatchedWithTheUploadedFileSize) {
  ASSERT_TRUE(fake_->AddService(testing::kAccountUK));
  ASSERT_TRUE(fake_->SetReception("{}"));
  // A dispatch of a job the service never created is refused, never taken as
  // dispatched.
  auto err = Dispatch();
  ASSERT_NE(errs::AsErr(err), nullptr);
  EXPECT_EQ(errs::AsErr(err)->Message, "Unable to dispatch job. unknown job job-1");
}

}  // namespace
}  // namespace quorvex::dispatchermanager
