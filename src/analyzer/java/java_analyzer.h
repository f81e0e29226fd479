// The Java analyzer (Maven and Gradle): the Java runtime and, for Maven, the
// compiler level each module asks for; the build tool and its version; the
// test frameworks, reporters and private repositories of the project. Maven
// projects are read offline through the POM resolver; Gradle projects
// describe themselves through an init script of the analyzer's, with the
// lock files as a fallback.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "analyzer/analysis/interfaces.h"
#include "analyzer/analysis/logger.h"
#include "analyzer/types/library.h"
#include "platform/system.h"
#include "foundation/execute/fwd.h"

namespace quorvex::java {

// The longest a Gradle build may take to describe itself.
inline constexpr std::chrono::milliseconds kGradleTimeLimit = std::chrono::minutes(10);

class javaAnalyzer final : public analysis::LanguageSpecificAnalyzer {
 public:
  struct Deps {
    analysis::Logger& logger;
    // The POM resolver's own logger (the console on standard error).
    analysis::Logger& pomLogger;
    execute::ProgramRunner& runner;                                     // java, mvn, gradle or the project's wrapper
    const platform::Environment& env = platform::ProcessEnvironment();  // HOME and MAVEN_HOME of the resolver
    std::chrono::milliseconds gradleTimeLimit = kGradleTimeLimit;
    std::string tempParent{};  // where Gradle's private folder is made; empty: the system's
  };
  explicit javaAnalyzer(Deps deps) : deps_(std::move(deps)) {}

  support::Result<analysis::AnalysisResult> Analyze(const support::Context& ctx, const std::string& root,
                                                    const std::string& projectFile) override;
  // "maven" with a pom.xml in `root`, else "gradle" with a lock file or a
  // build script there; otherwise "No package manager or build tool
  // detected".
  support::Result<std::string> DetectPackageManager(const support::Context& ctx, const std::string& root) override;
  support::Result<std::string> DetectPackageManagerVersion(const support::Context& ctx,
                                                           const std::string& packageManager,
                                                           const std::string& root) override;
  support::Result<std::vector<std::string>> DetectPrivateRegistry(const support::Context& ctx,
                                                                  const std::string& packageManager,
                                                                  const std::string& root) override;
  // What "java -version" prints (on standard error, where the launcher
  // writes it); empty when it failed.
  support::Result<std::string> DetectRuntimeVersion(const support::Context& ctx, const std::string& root) override;
  support::Result<std::vector<std::string>> DetectTestFramework(const support::Context& ctx,
                                                                const std::string& packageManager,
                                                                const std::string& root) override;
  support::Result<std::vector<std::string>> DetectTestReporters(const support::Context& ctx,
                                                                const std::string& packageManager,
                                                                const std::string& root) override;

 private:
  struct pomDetails {
    types::Dependencies deps;
    std::vector<std::string> testFrameworks;  // "<key> -> group:artifact:version"
    std::vector<std::string> privateRepos;
    std::vector<std::string> testReporters;
    std::vector<std::string> rootArtifacts;          // coordinates, the root's first
    std::map<std::string, std::string> moduleProps;  // coordinate -> "name: value\n" lines
  };
  struct gradleDetails {
    std::vector<std::string> testFrameworks;  // "<key> -> version"
    std::vector<std::string> testReporters;
    std::vector<std::string> privateRepos;
  };

  support::Result<pomDetails> parseMavenPom(const std::string& root);
  gradleDetails parseGradleDeps(const support::Context& ctx, const std::string& root);
  support::Result<gradleDetails> analyzeGradleProjects(const support::Context& ctx, const std::string& root);
  gradleDetails parseLockFiles(const std::string& root);
  // The runtime text with each module's compiler settings after it.
  support::error populateRuntimeDetails(const std::string& root, analysis::AnalysisResult& record);
  // The Maven lists, or the Gradle ones; `pick` chooses which.
  template <class Pick>
  support::Result<std::vector<std::string>> listOf(const support::Context& ctx, const std::string& packageManager,
                                                   const std::string& root, Pick pick, bool logMavenFailure);

  Deps deps_;
  std::map<std::string, pomDetails> pomCache_;
  std::map<std::string, gradleDetails> gradleCache_;
};

// Whether anything stands at `name` in `root` (a link counts as itself).
bool Exists(const std::string& root, std::string_view name);

// The wrapper's or Gradle's version text: "\r\n" made "\n", and every line of
// 60 "-" with its line end removed.
std::string CleanGradleVersion(std::string text);

}  // namespace quorvex::java
