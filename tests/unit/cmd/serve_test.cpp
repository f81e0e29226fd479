#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cmd/root.h"
#include "cmd/serve.h"
#include "common/quick_clients.h"
#include "common/recording_runner.h"
#include "common/scoped_env.h"
#include "common/wait_until.h"
#include "platform/network.h"
#include "platform/temp_folder.h"

namespace quorvex::cmd {
namespace {

class NoProjects final : public core::ProjectManager {
 public:
  support::Result<models::ProjectReponse> CreateProject(const support::Context&,
                                                        const models::ProjectDetails&) override {
    return support::New("unused");
  }
  core::ProjectLookup GetProject(const support::Context&, const std::string&, const std::string&,
                                 const models::ProjectType&) override {
    return {.reply = std::nullopt, .status = 0, .err = support::New("unused")};
  }
};

// An analysis that runs until told to stop, or, when `finishOnRelease` is
// set, until the test releases it (whatever its context says).
class SlowAnalyzer final : public server::Analyzer {
 public:
  support::Result<analysis::Result> AnalyzePrerequisite(const support::Context& ctx, const config::Config&,
                                                        const std::string&, analysis::Result&) override {
    started = true;
    if (finishOnRelease) {
      EXPECT_TRUE(testing::WaitUntil([&] { return released.load(); }));
      return analysis::Result{};
    }
    ctx.Wait();
    return support::New("stopped");
  }
  std::atomic<bool> started{false};
  bool finishOnRelease = false;
  std::atomic<bool> released{false};
};

struct ServeFixture {
  platform::TempFolder dir = *platform::TempFolder::Make("qvx-serve-step-");
  testing::ScopedEnv noFile{"JQW_LOGCONFIG_ENABLEFILE", "false"};
  testing::ScopedEnv ci{"CI", "true"};
  int port = *platform::FreeLocalPort();
  testing::QuickClients clients;
  testing::RecordingRunner runner;
  NoProjects projects;
  SlowAnalyzer analyzer;

  // Runs the step on a thread; `interrupt` stands for the user's Ctrl-C.
  support::error Run(const support::Context& interrupt, std::chrono::milliseconds grace,
                     const std::function<void()>& whileServing) {
    Interrupts interrupts;
    auto root = RootCommand(interrupts);
    std::vector<std::string> args{"serve", "-t", dir.path(), "--cli-server-port", std::to_string(port)};
    auto found = root->Find(args);
    EXPECT_TRUE(found.ok());
    std::string notices;
    EXPECT_FALSE(found->cmd->Flags().Parse(found->args, notices));
    std::FILE* log = std::tmpfile();
    support::error result;
    std::thread step([&] {
      result = runServe(interrupt, *found->cmd, {},
                        {.clients = clients,
                         .runner = runner,
                         .projects = &projects,
                         .analyzer = &analyzer,
                         .accessLog = log,
                         .grace = grace});
    });
    EXPECT_TRUE(testing::WaitUntil([&] { return Get("/health") == 200; }));
    whileServing();
    step.join();
    std::fclose(log);
    return result;
  }

  int Get(const std::string& path) {
    httpclient::Client client = clients.OneRetryClient(std::chrono::seconds(5));
    client.retryMax = 0;
    httpclient::Request req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + path;
    auto resp = client.Do(req);
    return resp.ok() ? resp->status : 0;
  }

  // Asks for an analysis on a thread; its answer's status and body land in
  // the two given.
  std::thread Analyze(int& status, std::string& answer) {
    return std::thread([this, &status, &answer] {
      httpclient::Client client = clients.OneRetryClient(std::chrono::seconds(60));
      // Any answer is taken as it came.
      client.checkRetry = [](const support::Context&, const httpclient::Response*, const support::error& err) {
        return httpclient::RetryVerdict{.retry = false, .err = err};
      };
      httpclient::Request req;
      req.method = "POST";
      req.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/analyze";
      req.body = "{}";
      auto resp = client.Do(req);
      if (resp.ok()) {
        status = resp->status;
        answer = resp->body;
      }
    });
  }
};

// An interrupt cancels the analysis in flight: its caller is told that the
// server is stopping, and the step succeeds long before its grace is out.
TEST(CmdServe, AnInterruptCancelsTheRunningRequestAndTheStepSucceeds) {
  ServeFixture f;
  auto [interrupt, cancel] = support::WithCancel(support::Context::Background());
  int status = 0;
  std::string answer;
  auto err = f.Run(interrupt, std::chrono::hours(1), [&] {
    std::thread call = f.Analyze(status, answer);
    ASSERT_TRUE(testing::WaitUntil([&] { return f.analyzer.started.load(); }));
    cancel();
    call.join();
  });
  EXPECT_FALSE(err) << err.Error();
  EXPECT_EQ(status, 503);
  EXPECT_EQ(answer, "the server is stopping\n");
  EXPECT_EQ(f.Get("/health"), 0);  // stopped
}

// A request that goes on although it was cancelled holds the server past its
// grace: the step then fails with the timeout error.
TEST(CmdServe, ARequestThatOutlastsTheGraceIsTheTimeoutError) {
  ServeFixture f;
  f.analyzer.finishOnRelease = true;
  auto [interrupt, cancel] = support::WithCancel(support::Context::Background());
  int status = 0;
  std::string answer;
  std::thread call;
  auto err = f.Run(interrupt, std::chrono::milliseconds(0), [&] {
    call = f.Analyze(status, answer);
    ASSERT_TRUE(testing::WaitUntil([&] { return f.analyzer.started.load(); }));
    cancel();
    // The server takes no connection once its grace runs; only then does the
    // request end.
    EXPECT_TRUE(testing::WaitUntil([&] { return f.Get("/health") == 0; }));
    f.analyzer.released = true;
  });
  call.join();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "graceful timeout exceeded. brutally killing the application");
}

}  // namespace
}  // namespace quorvex::cmd
