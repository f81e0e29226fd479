// The Gradle side of the Java analyzer: the build run with the analyzer's
// init script in a private folder, and the lock files as a fallback.
#include <filesystem>

#include "analyzer/analysis/detections.h"
#include "analyzer/java/detection_tables.h"
#include "analyzer/java/gradle_lockfile.h"
#include "analyzer/java/gradle_output.h"
#include "analyzer/java/init_script.h"
#include "analyzer/java/java_analyzer.h"
#include "foundation/execute/runner.h"
#include "platform/process.h"
#include "platform/read_file.h"
#include "platform/temp_folder.h"
#include "platform/write_file.h"
#include "support/utf8_path.h"

namespace quorvex::java {

namespace {

// What the init script writes; larger is not its output.
constexpr size_t kAnalyzeJsonCap = size_t{64} << 20;
// Lock files of even large builds are a few hundred KiB.
constexpr size_t kLockFileCap = size_t{16} << 20;

constexpr const char* kGradleLockFileNames[] = {"gradle.lockfile", "buildscript-gradle.lockfile"};

// The dependency's key, mapped to its version; a later one replaces an
// earlier one.
void Classify(analysis::Detected& detected, const std::string& name, const std::string& version) {
  if (auto match = findDep(name, false)) detected[match->key] = analysis::Dependency{version, "", match->type};
}

}  // namespace

support::Result<javaAnalyzer::gradleDetails> javaAnalyzer::analyzeGradleProjects(const support::Context& ctx,
                                                                                 const std::string& root) {
  // The script and its output live in a folder only this user can enter,
  // removed with all it holds on every way out.
  QVX_TRY_ASSIGN(auto folder, platform::TempFolder::Make("quorvex-gradle-", deps_.tempParent));
  const std::string script = (support::Utf8Path(folder.path()) / "init.gradle").string();
  QVX_TRY(platform::WriteFileNoFollow(script, createInitGradleFile(), 0600));

  std::vector<std::string> argv = {"gradle"};
  if (Exists(root, platform::WrapperScriptName("gradlew"))) argv = platform::WrapperScriptArgv(root, "gradlew");
  argv.insert(argv.end(), {"-q", "-I", script, "projects", "-PdirName=" + folder.path()});
  const execute::RunResult run =
      deps_.runner.Run(ctx, {.command = execute::Program{.path = argv.front(), .args = {argv.begin() + 1, argv.end()}},
                             .dir = root,
                             .timeLimit = deps_.gradleTimeLimit});
  if (run.error) deps_.logger.Debugf("failed to run analyze project command %v, stderr %s", run.error, run.err);

  QVX_TRY_ASSIGN(
      const std::string output,
      platform::ReadRegularFile((support::Utf8Path(folder.path()) / "analyze.json").string(), kAnalyzeJsonCap));
  QVX_TRY_ASSIGN(const auto projects, DecodeGradleProjects(output, ctx));

  gradleDetails details;
  analysis::Detected detected;
  for (const auto& [name, project] : projects) {
    for (const std::string& url : project.Repos) {
      if (std::string repo = PrivateRepository(url); !repo.empty()) details.privateRepos.push_back(std::move(repo));
    }
    for (const auto& [id, lib] : project.Deps) Classify(detected, lib.Name, lib.Version);
  }
  auto items = analysis::parseDetectedDeps(detected);
  details.testFrameworks = std::move(items.frameworks);
  details.testReporters = std::move(items.reporters);
  return details;
}

javaAnalyzer::gradleDetails javaAnalyzer::parseLockFiles(const std::string& root) {
  analysis::Detected detected;
  for (const char* name : kGradleLockFileNames) {
    const std::string path = (support::Utf8Path(root) / support::Utf8Path(name)).string();
    auto text = platform::ReadRegularFile(path, kLockFileCap);
    if (!text.ok()) {
      if (Exists(root, name)) deps_.logger.Debugf("failed to parse lockfile %s, %v", name, text.err());
      continue;
    }
    for (const auto& lib : ReadLockFile(*text)) Classify(detected, lib.Name, lib.Version);
  }
  auto items = analysis::parseDetectedDeps(detected);
  gradleDetails details;
  details.testFrameworks = std::move(items.frameworks);
  details.testReporters = std::move(items.reporters);
  return details;
}

javaAnalyzer::gradleDetails javaAnalyzer::parseGradleDeps(const support::Context& ctx, const std::string& root) {
  if (auto cached = gradleCache_.find(root); cached != gradleCache_.end()) return cached->second;
  gradleDetails details;
  if (auto analyzed = analyzeGradleProjects(ctx, root); analyzed.ok()) {
    details = std::move(*analyzed);
  } else {
    deps_.logger.Debugf("failed to analyze gradle projects %v", analyzed.err());
  }
  if (details.testFrameworks.empty() || details.testReporters.empty()) {
    gradleDetails locked = parseLockFiles(root);
    if (!locked.testFrameworks.empty()) details.testFrameworks = std::move(locked.testFrameworks);
    if (!locked.testReporters.empty()) details.testReporters = std::move(locked.testReporters);
  }
  gradleCache_.emplace(root, details);
  return details;
}

}  // namespace quorvex::java
