#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "common/http_test_server.h"
#include "foundation/httpclient/client.h"
#include "support/format.h"

namespace quorvex::httpclient {
namespace {

using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::TestServer;

// A body in memory that counts how often it is started and can fail a read.
class CountingBody final : public BodySource {
 public:
  CountingBody(std::string data, bool sendLength) : data_(std::move(data)), sendLength_(sendLength) {}
  int64_t Length() const override { return sendLength_ ? static_cast<int64_t>(data_.size()) : -1; }
  support::error Rewind() override {
    ++rewinds;
    offset_ = 0;
    return nullptr;
  }
  support::Result<size_t> Read(char* buf, size_t n) override {
    if (failAt >= 0 && offset_ >= static_cast<size_t>(failAt)) return support::New("disk went away");
    const size_t k = std::min(n, data_.size() - offset_);
    data_.copy(buf, k, offset_);
    offset_ += k;
    return k;
  }
  int rewinds = 0;
  int64_t failAt = -1;

 private:
  std::string data_;
  bool sendLength_;
  size_t offset_ = 0;
};

Client NoWaitClient(int retries) {
  Client c;
  c.retryMax = retries;
  c.env = [](std::string_view) { return std::optional<std::string>(); };
  c.sleep = [](std::chrono::milliseconds, const support::Context&) { return support::error(); };
  return c;
}

TEST(HttpClientBodySource, StreamedBodyGoesWithItsLengthOrInChunks) {
  const std::string data(200000, 'q');
  auto srv = TestServer::Start([](const RecordedRequest&) { return ScriptedAnswer{200}; });
  for (bool sendLength : {true, false}) {
    CountingBody body(data, sendLength);
    Request req;
    req.method = "PUT";
    req.url = srv->URL() + "/up";
    req.bodySource = &body;
    auto resp = NoWaitClient(0).Do(req);
    ASSERT_TRUE(resp.ok()) << resp.err().Error();
    const RecordedRequest seen = srv->Requests().back();
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.body, data);
    EXPECT_EQ(seen.Header("Content-Length"), sendLength ? "200000" : "");
    EXPECT_EQ(seen.Header("Transfer-Encoding"), sendLength ? "" : "chunked");
  }
}

TEST(HttpClientBodySource, EveryAttemptAndKeptRedirectSendsTheWholeBodyAgain) {
  // The server answers on threads of its own.
  std::atomic<int> calls{0};
  auto srv = TestServer::Start([&](const RecordedRequest& r) {
    ++calls;
    if (r.path == "/first") return ScriptedAnswer{307, "", {{"Location", "/second"}}};
    return ScriptedAnswer{calls < 4 ? 503 : 201};
  });
  CountingBody body("payload", true);
  Request req;
  req.method = "PUT";
  req.url = srv->URL() + "/first";
  req.bodySource = &body;
  auto resp = NoWaitClient(1).Do(req);
  ASSERT_TRUE(resp.ok()) << resp.err().Error();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(body.rewinds, 4);  // two attempts, each through the redirect
  for (const auto& seen : srv->Requests()) EXPECT_EQ(seen.body, "payload") << seen.path;
}

// A file streamed to a storage link meets the rule of every body: a 307 or
// 308 to another origin, and a 301, 302 or 303 anywhere, end the call naming
// the answer's target; nothing is sent there and the file is read once.
TEST(HttpClientBodySource, AStreamedBodyNeverFollowsARedirectElsewhereOrIntoAGet) {
  auto storage = TestServer::Start([](const RecordedRequest&) { return ScriptedAnswer{201}; });
  auto srv = TestServer::Start([&](const RecordedRequest& r) {
    const int status = std::stoi(r.rawQuery);
    const std::string where = status == 307 || status == 308 ? storage->URL() : "";
    return ScriptedAnswer{status, "", {{"Location", where + "/blob"}}};
  });
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    CountingBody body("file bytes", true);
    Request req;
    req.method = "PUT";
    req.url = srv->URL() + "/upload?" + std::to_string(status);
    req.bodySource = &body;
    const size_t before = storage->Requests().size() + srv->Requests().size();
    auto resp = NoWaitClient(2).Do(req);
    ASSERT_FALSE(resp.ok());
    EXPECT_TRUE(IsRefusedRedirect(resp.err())) << resp.err().Error();
    const std::string target =
        status == 307 || status == 308 ? "another origin, " + storage->URL() : srv->URL() + "/blob";
    EXPECT_NE(resp.err().Error().find(support::Sprintf("(status %d) redirects to %s", status, target)),
              std::string::npos)
        << resp.err().Error();
    EXPECT_EQ(storage->Requests().size() + srv->Requests().size(), before + 1) << "the upload alone, once";
    EXPECT_EQ(body.rewinds, 1) << "one attempt, never sent again";
  }
}

TEST(HttpClientBodySource, BodyThatCannotBeReadEndsTheCallWithoutRetry) {
  auto srv = TestServer::Start([](const RecordedRequest&) { return ScriptedAnswer{200}; });
  CountingBody body(std::string(100000, 'x'), true);
  body.failAt = 0;
  Request req;
  req.method = "PUT";
  req.url = srv->URL() + "/up";
  req.bodySource = &body;
  auto resp = NoWaitClient(3).Do(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_NE(resp.err().Error().find("disk went away"), std::string::npos) << resp.err().Error();
  EXPECT_EQ(body.rewinds, 1);
}

}  // namespace
}  // namespace quorvex::httpclient
