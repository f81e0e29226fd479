#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "analyzer/analysis/errors.h"
#include "java_test_support.h"

namespace quorvex::java {
namespace {

// Stands in for Gradle: checks the private folder it is handed and writes
// the init script's output there.
class FakeGradle final : public execute::ProgramRunner {
 public:
  explicit FakeGradle(std::string output, bool fails = false) : output_(std::move(output)), fails_(fails) {}

  execute::RunResult Run(const support::Context& ctx, const execute::RunSpec& spec) override {
    specs.push_back(spec);
    const auto argv = execute::Argv(spec);
    if (argv.back().starts_with("-PdirName=")) {
      folder = argv.back().substr(strlen("-PdirName="));
      struct stat st {};
      if (stat(folder.c_str(), &st) == 0) folderMode = st.st_mode & 0777;
      const auto script = std::find(argv.begin(), argv.end(), "-I");
      if (script != argv.end() && stat((script + 1)->c_str(), &st) == 0) scriptMode = st.st_mode & 0777;
      if (!fails_) std::ofstream(fs::path(folder) / "analyze.json") << output_;
      return fails_ ? testing::ExitedWith(1, "BUILD FAILED") : testing::Printed(output_);
    }
    return recorder_.Run(ctx, spec);
  }

  std::vector<execute::RunSpec> specs;
  std::string folder;
  unsigned folderMode = 0, scriptMode = 0;

 private:
  std::string output_;
  bool fails_;
  RecordingRunner recorder_;
};

constexpr const char* kAnalyzeJson = R"({
  "app": {"repos": ["https://repo.maven.apache.org/maven2/", null, "https://u:p@artifacts.corp.example/libs",
                    "file:/home/me/.m2/repository"],
          "deps": {"org.testng:testng@7.8.0": {"name": "org.testng:testng", "version": "7.8.0",
                                                "parentIds": ["root-node"]},
                   "org.slf4j:slf4j-api@2.0.9": {"NAME": "org.slf4j:slf4j-api", "Version": "2.0.9"}}},
  "lib": {"repos": ["https://artifacts.corp.example/libs"],
          "deps": {"io.qameta.allure:allure-testng@2.24.0": {"name": "io.qameta.allure:allure-testng",
                                                             "version": "2.24.0", "parentIds": ["root-node"]}}}
})";

TEST_F(JavaAnalyzerTest, GradleDescribesItselfInAPrivateFolderThatIsRemoved) {
  testing::WriteTree(root_, {{"build.gradle", "plugins { id 'java' }"}});
  FakeGradle gradle(kAnalyzeJson);
  javaAnalyzer analyzer(Deps(gradle));
  auto record = analyzer.Analyze(support::Context::Background(), root_, "");
  ASSERT_TRUE(record.ok()) << record.err().Error();
  EXPECT_EQ(record->PackageManager, "gradle");
  EXPECT_EQ(analysis::Items(record->TestFrameworks), (std::vector<std::string>{"testng -> 7.8.0"}));
  EXPECT_EQ(analysis::Items(record->ExternalReporters), (std::vector<std::string>{"allure -> 2.24.0"}));
  // Once per project that declares it, without the user information.
  EXPECT_EQ(analysis::Items(record->PrivateRegistry),
            (std::vector<std::string>{"https://artifacts.corp.example/libs", "https://artifacts.corp.example/libs"}));

  const auto& run = *std::find_if(gradle.specs.begin(), gradle.specs.end(), [](const auto& spec) {
    return execute::Argv(spec).back().starts_with("-PdirName=");
  });
  const std::string script = (fs::path(gradle.folder) / "init.gradle").string();
  EXPECT_EQ(execute::Argv(run),
            (std::vector<std::string>{"gradle", "-q", "-I", script, "projects", "-PdirName=" + gradle.folder}));
  EXPECT_EQ(run.dir, root_);
  EXPECT_EQ(run.timeLimit, kGradleTimeLimit);
  EXPECT_FALSE(run.stdinData.has_value());
  EXPECT_EQ(fs::path(gradle.folder).parent_path(), fs::path(tmp_));
  EXPECT_EQ(gradle.folderMode, 0700u);
  EXPECT_EQ(gradle.scriptMode, 0600u);
  EXPECT_FALSE(fs::exists(gradle.folder));

  // A second analysis of the same root by the same analyzer runs nothing new.
  const size_t runs = gradle.specs.size();
  for (const char* pm : {"gradle"}) {
    auto again = analyzer.DetectTestReporters(support::Context::Background(), pm, root_);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, analysis::Items(record->ExternalReporters));
  }
  EXPECT_EQ(gradle.specs.size(), runs);
}

// A build that fails leaves no output: the lock files name the frameworks,
// and no private repository is reported.
TEST_F(JavaAnalyzerTest, FailedGradleFallsBackToTheLockFiles) {
  testing::WriteTree(root_, {{"gradle.lockfile",
                              "org.testng:testng:7.8.0=testCompileClasspath\n"
                              "org.testng:testng:7.9.0=testRuntimeClasspath\n"},
                             {"buildscript-gradle.lockfile",
                              "com.epam.reportportal:agent-java-testng:5.2.0=classpath\n"
                              "org.testng:testng:7.10.0=classpath\n"}});
  FakeGradle gradle("", true);
  javaAnalyzer analyzer(Deps(gradle));
  auto record = analyzer.Analyze(support::Context::Background(), root_, "");
  ASSERT_TRUE(record.ok()) << record.err().Error();
  // A later library replaces an earlier one for the same key.
  EXPECT_EQ(analysis::Items(record->TestFrameworks), (std::vector<std::string>{"testng -> 7.10.0"}));
  EXPECT_EQ(analysis::Items(record->ExternalReporters), (std::vector<std::string>{"reportportal -> 5.2.0"}));
  EXPECT_FALSE(record->PrivateRegistry.has_value());
  EXPECT_FALSE(fs::exists(gradle.folder));
  const auto debug = logger_.Messages(analysis::Level::Debug);
  EXPECT_NE(std::find_if(debug.begin(), debug.end(),
                         [](const std::string& m) { return m.starts_with("failed to run analyze project command"); }),
            debug.end());
  EXPECT_NE(std::find_if(debug.begin(), debug.end(),
                         [](const std::string& m) { return m.starts_with("failed to analyze gradle projects"); }),
            debug.end());
}

TEST_F(JavaAnalyzerTest, TheWrapperIsPreferredForTheVersionAndTheRun) {
  testing::WriteTree(root_, {{"build.gradle.kts", ""}, {"gradlew", "#!/bin/sh\n"}});
  RecordingRunner runner;
  const std::string rule(60, '-');
  runner.Answer("sh", testing::Printed("\r\n" + rule + "\r\nGradle 8.5\r\n" + rule + "\r\n"));
  javaAnalyzer analyzer(Deps(runner));
  auto version = analyzer.DetectPackageManagerVersion(support::Context::Background(), "gradle", root_);
  ASSERT_TRUE(version.ok()) << version.err().Error();
  EXPECT_EQ(*version, "\nGradle 8.5\n");
  (void)analyzer.DetectTestFramework(support::Context::Background(), "gradle", root_);
  const auto commands = runner.Commands();
  ASSERT_EQ(commands.size(), 2u);
  const std::string wrapper = (fs::path(root_) / "gradlew").string();
  EXPECT_EQ(commands[0], (std::vector<std::string>{"/bin/sh", wrapper, "-v"}));
  EXPECT_EQ((std::vector<std::string>(commands[1].begin(), commands[1].begin() + 4)),
            (std::vector<std::string>{"/bin/sh", wrapper, "-q", "-I"}));
  for (const auto& spec : runner.Specs()) EXPECT_EQ(spec.dir, root_);
}

}  // namespace
}  // namespace quorvex::java
