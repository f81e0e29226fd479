// The Java analyzer tests' project: a project folder, a local repository
// and a fake home whose build-tool settings name it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "analyzer/java/java_analyzer.h"
#include "analyzer_test_support.h"
#include "common/fake_environment.h"
#include "common/recording_runner.h"
#include "platform/temp_folder.h"

namespace quorvex::java {

namespace fs = std::filesystem;
using testing::RecordingAnalyzerLogger;
using testing::RecordingRunner;

// A project folder, a local repository and a fake home whose settings name it.
class JavaAnalyzerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = (fs::path(folder_.path()) / "project").string();
    repo_ = (fs::path(folder_.path()) / "repo").string();
    tmp_ = (fs::path(folder_.path()) / "tmp").string();
    fs::create_directories(tmp_);
    testing::WriteTree(folder_.path(), {{"home/.m2/settings.xml",
                                         "<settings><localRepository>" + repo_ + "</localRepository></settings>"}});
    env_.vars["HOME"] = (fs::path(folder_.path()) / "home").string();
  }

  javaAnalyzer::Deps Deps(execute::ProgramRunner& runner) {
    return {.logger = logger_, .pomLogger = pomLogger_, .runner = runner, .env = env_, .tempParent = tmp_};
  }

  support::Result<analysis::AnalysisResult> Analyze(execute::ProgramRunner& runner) {
    javaAnalyzer analyzer(Deps(runner));
    return analyzer.Analyze(support::Context::Background(), root_, "");
  }

  platform::TempFolder folder_ = *platform::TempFolder::Make("qvx-java-");
  std::string root_, repo_, tmp_;
  testing::FakeEnvironment env_;
  RecordingAnalyzerLogger logger_, pomLogger_;
};

}  // namespace quorvex::java
