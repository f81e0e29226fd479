// The accessors that log or call the service: the screenshot warning and the
// Slack-channel setting.
#include <gtest/gtest.h>

#include "common/scoped_env.h"
#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "foundation/requests/requests.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/context.h"

namespace quorvex::models {
namespace {

// Stores each level and message so a test can check exactly what was logged; the source location
// is ignored.
struct RecordingLogger : lumber::Logger {
  std::vector<std::pair<lumber::Level, std::string>> lines;
  void Log(lumber::Level level, std::string message, const std::source_location&) override {
    lines.emplace_back(level, std::move(message));
  }
};

// Answers every request with one answer and records the calls.
class FakeRequests final : public requests::Requester {
 public:
  // Every SendAPIRequest returns this answer unchanged, whatever was asked.
  explicit FakeRequests(requests::APIResponse answer) : answer_(std::move(answer)) {}

  requests::APIResponse SendAPIRequest(const support::Context&, std::string_view method, std::string_view url,
                                       std::string_view body, const requests::QueryParams& query, std::string_view user,
                                       std::string_view key) override {
    // Only the number of query parameters is kept, which is enough to check that none were sent.
    calls.push_back(
        {std::string(method), std::string(url), std::string(body), query.size(), std::string(user), std::string(key)});
    return answer_;
  }
  support::Result<std::string> FetchAPIResponseWithBasicAuth(const support::Context&, std::string_view,
                                                             std::string_view, std::string_view,
                                                             std::string_view) override {
    // Returns an error value, so any use of the basic-auth fetch here shows up as a failure.
    return support::New("not asked for here");
  }

  struct Call {
    std::string method, url, body;
    size_t queryCount;
    std::string user, key;
  };
  std::vector<Call> calls;

 private:
  requests::APIResponse answer_;
};

// CI is set for the length of the test. The name match is exact and case-sensitive: capitalised
// names, other frameworks and an empty name log nothing.
TEST(ServiceAccessorsTest, WarnsOnlyForEspressoAndXcui) {
  testing::ScopedEnv ci("CI", "true");
  terminal::TerminalHelper terminal;
  const std::pair<std::string, bool> cases[] = {
      {"android/espresso", true}, {"ios/xcui", true}, {"Android/Espresso", false}, {"cypress", false}, {"", false}};
  for (const auto& [name, warns] : cases) {
    RecordingLogger logger;
    ZentrailYamlConfig cfg;
    cfg.Framework.Name = name;
    cfg.WarnUnsupportedCapability(logger, terminal);
    if (!warns) {
      EXPECT_TRUE(logger.lines.empty()) << name;
      continue;
    }
    ASSERT_EQ(logger.lines.size(), 1u) << name;
    EXPECT_EQ(logger.lines[0].first, lumber::Level::Warn);
    // Exactly one line is logged, at Warn level, with this fixed text.
    EXPECT_EQ(logger.lines[0].second, "WARN: Screenshot download is currently not supported in Espresso/XCUI.");
  }
}

// The channel is stored in Env and then sent once as a POST with an empty body and no query. The
// request uses the settings' user and key, and the URL comes from the endpoint for the settings'
// Env.
TEST(ServiceAccessorsTest, SlackChannelGoesIntoEnvAndToTheService) {
  FakeRequests fake({"", 200, nullptr});
  RecordingLogger logger;
  config::Config settings;
  settings.Env = "prod";
  settings.User = "u";
  settings.Key = "k";
  ZentrailYamlConfig cfg;
  cfg.SlackChannel = "qa-alerts";
  cfg.SetCustomSlackChannel(support::Context::Background(), settings, logger, fake, "job-1");

  EXPECT_EQ(cfg.Env.at("QUORVEX_SLACK_CHANNEL"), "qa-alerts");
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0].method, "POST");
  EXPECT_EQ(fake.calls[0].url,
            global::Endpoint(global::SENTINEL_HOST, "prod").value_or("") + "/v1.0/slack/notify/qa-alerts/job-1");
  EXPECT_EQ(fake.calls[0].body, "");
  EXPECT_EQ(fake.calls[0].queryCount, 0u);
  EXPECT_EQ(fake.calls[0].user, "u");
  EXPECT_EQ(fake.calls[0].key, "k");
  EXPECT_TRUE(logger.lines.empty());
}

// The channel and the job id are percent-encoded: "/", "?" and "#" become %2F, %3F and %23, so
// each stays one path segment, while dots are left as they are. Env keeps the raw name.
TEST(ServiceAccessorsTest, AChannelNameStaysOneSegmentOfTheURL) {
  FakeRequests fake({"", 200, nullptr});
  RecordingLogger logger;
  ZentrailYamlConfig cfg;
  cfg.SlackChannel = "../a/b?x#y";
  cfg.SetCustomSlackChannel(support::Context::Background(), config::Config{}, logger, fake, "job/1");
  ASSERT_EQ(fake.calls.size(), 1u);
  const std::string& url = fake.calls[0].url;
  EXPECT_TRUE(url.ends_with("/v1.0/slack/notify/..%2Fa%2Fb%3Fx%23y/job%2F1")) << url;
  EXPECT_EQ(cfg.Env.at("QUORVEX_SLACK_CHANNEL"), "../a/b?x#y");
}

// Without a channel no request is sent and Env gets no entry.
TEST(ServiceAccessorsTest, NoChannelMakesNoCall) {
  FakeRequests fake({"", 200, nullptr});
  RecordingLogger logger;
  ZentrailYamlConfig cfg;
  cfg.SetCustomSlackChannel(support::Context::Background(), config::Config{}, logger, fake, "job-1");
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(cfg.Env.empty());
}

// Both an error and a status other than 200 (here 204) are logged once at Error level and the call
// returns normally. A missing error prints as `<nil>`, and Env is still set.
TEST(ServiceAccessorsTest, FailedCallIsLoggedAndTheRunGoesOn) {
  const std::pair<requests::APIResponse, std::string> cases[] = {
      {{"", 500, support::New("non-20x status code 500")},
       "Failed to set custom slack channel: StatusCode - 500 Error - non-20x status code 500"},
      {{"", 204, nullptr}, "Failed to set custom slack channel: StatusCode - 204 Error - <nil>"},
  };
  for (const auto& [answer, want] : cases) {
    FakeRequests fake(answer);
    RecordingLogger logger;
    ZentrailYamlConfig cfg;
    cfg.SlackChannel = "c";
    cfg.SetCustomSlackChannel(support::Context::Background(), config::Config{}, logger, fake, "j");
    ASSERT_EQ(logger.lines.size(), 1u);
    EXPECT_EQ(logger.lines[0].first, lumber::Level::Error);
    EXPECT_NE(logger.lines[0].second.find(want), std::string::npos) << logger.lines[0].second;
    EXPECT_EQ(cfg.Env.at("QUORVEX_SLACK_CHANNEL"), "c");
  }
}

// With no tunnel names configured, one name is generated: 16 ASCII letters of either case.
TEST(ServiceAccessorsTest, TunnelNamesWithoutAnyAreSixteenRandomLetters) {
  ZentrailYamlConfig cfg;
  auto names = cfg.GetTunnelNames();
  ASSERT_EQ(names.size(), 1u);
  ASSERT_EQ(names[0].size(), 16u);
  for (char c : names[0]) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << names[0];
}

}  // namespace
}  // namespace quorvex::models
