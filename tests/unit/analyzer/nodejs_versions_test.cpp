#include <gtest/gtest.h>

#include "analyzer/nodejs/nodejs_analyzer.h"
#include "analyzer_test_support.h"
#include "common/recording_runner.h"
#include "platform/temp_folder.h"

namespace quorvex::nodejs {
namespace {

// The runtime's version comes from the program itself, asked directly with
// an argument list and a time limit, followed by the engine range that
// package.json declares; a program that fails leaves the range alone.
TEST(NodejsVersions, TheProgramsAnswerThenTheEngineRange) {
  auto dir = platform::TempFolder::Make("qvx-node-versions-");
  ASSERT_TRUE(dir.ok());
  testing::WriteTree(dir->path(), {{"package.json", R"({"engines": {"node": ">=18"}})"}});
  struct Case {
    const char* what;
    execute::RunResult answer;
    std::string version;
  } cases[] = {
      {"answered", testing::Printed("v20.1.0\n"), "v20.1.0\n\nEngine >=18"},
      {"failed", testing::ExitedWith(1, "node: broken"), "Engine >=18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RecordingAnalyzerLogger logger;
    testing::RecordingRunner runner;
    runner.Answer("node", c.answer);
    nodejsAnalyzer analyzer({.logger = logger, .runner = runner, .homeDir = ""});
    auto version = analyzer.DetectRuntimeVersion(support::Context::Background(), dir->path());
    ASSERT_TRUE(version.ok()) << version.err().Error();
    EXPECT_EQ(*version, c.version);
    const auto specs = runner.Specs();
    ASSERT_EQ(specs.size(), 1u);
    EXPECT_EQ(execute::Argv(specs[0]), (std::vector<std::string>{"node", "-v"}));
    EXPECT_EQ(specs[0].timeLimit, execute::kVersionProbeLimit);
    EXPECT_FALSE(specs[0].stdinData.has_value());
    EXPECT_EQ(logger.Messages(analysis::Level::Error).size(), c.answer.error ? 1u : 0u);
  }
}

}  // namespace
}  // namespace quorvex::nodejs
