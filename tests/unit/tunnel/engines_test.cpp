// `serve`'s built-in engines: a discovery that runs past its time limit is
// stopped, with the programs it started, and frees the project's lock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/quick_clients.h"
#include "common/recording_logger.h"
#include "discovery/frameworks/frameworks.h"
#include "foundation/config/config.h"
#include "foundation/downloads/downloader.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "platform/file_lock.h"
#include "platform/temp_folder.h"
#include "tunnel/server/server.h"

namespace quorvex::server {
namespace {

using namespace std::chrono_literals;

// Fails every version lookup and judges no version valid.
class NoEngineVersions final : public core::AssetVersionManager {
 public:
  support::Result<core::Version> GetAssetVersion(const support::Context&, const std::string&) override {
    return support::New("no asset versions in this test");
  }
  support::Result<bool> IsVersionValid(const core::Version&, const std::string&, bool) override { return false; }
};

// Fails every download and names the URL in its error, so nothing is fetched.
class NoEngineDownloads final : public downloads::Downloader {
 public:
  support::error Download(const support::Context&, const std::string& url, const std::string&,
                          downloads::Payload) override {
    return support::New("no downloads in this test: " + url);
  }
};

// Every program it starts hangs until its context ends.
class HangingRunner final : public execute::ProgramRunner {
 public:
  // Blocks until the context ends, then counts the end and returns the context's error with exit
  // code -1. A run therefore ends only when it is cancelled, here by the engines' time limit.
  execute::RunResult Run(const support::Context& ctx, const execute::RunSpec&) override {
    ctx.Wait();
    ++ended;
    execute::RunResult result;
    result.error = ctx.Err();
    result.exitCode = -1;
    return result;
  }
  // How many runs have returned; the test expects exactly 1, the one the limit stopped.
  int ended = 0;
};

TEST(BuiltInEnginesTest, ADiscoveryPastItsTimeLimitIsStoppedAndFreesTheProjectsLock) {
  auto project = platform::TempFolder::Make("qvx-engines-");
  ASSERT_TRUE(project.ok());
  config::Config cfg;
  testing::RecordingLogger logger;
  NoEngineVersions versions;
  testing::QuickClients clients;
  HangingRunner runner;
  NoEngineDownloads downloads;
  terminal::TerminalHelper terminal;
  frameworks::framework factory({.cfg = cfg,
                                 .logger = logger,
                                 .assetManager = versions,
                                 .clients = clients,
                                 .runner = runner,
                                 .downloader = downloads});
  // The 50ms given here is the figure the expected error text names ("did not end within 50ms").
  BuiltInEngines engines({.factory = factory, .terminal = terminal, .discoveryLimit = 50ms});
  models::ZentrailYamlConfig job;
  job.Version = "0.3";
  job.Runson = "linux";
  job.Framework.Name = "nuget";

  // With the hanging runner, this call returns only after the 50ms limit cancels the discovery's
  // context.
  auto found = engines.DiscoverTests(support::Context::Background(), job, project->path());
  ASSERT_FALSE(found.ok());
  EXPECT_NE(found.err().Error().find("did not end within 50ms and was stopped"), std::string::npos)
      << found.err().Error();
  // A count of 1 shows the program that discovery started was stopped along with it, not left
  // hanging.
  EXPECT_EQ(runner.ended, 1);
  // Taking the project's discovery lock right away, with a value in the result, shows the stopped
  // discovery let it go.
  auto lock = platform::FileLock::TryAcquire(project->path() + "/.quorvex/discovery.lock");
  ASSERT_TRUE(lock.ok()) << lock.err().Error();
  EXPECT_TRUE(lock->has_value());
}

}  // namespace
}  // namespace quorvex::server
