// The Maven side of the Java analyzer: the project read offline through the
// POM resolver.
#include <filesystem>

#include "analyzer/analysis/detections.h"
#include "analyzer/java/detection_tables.h"
#include "analyzer/java/java_analyzer.h"
#include "analyzer/pom/parser.h"
#include "platform/read_file.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::java {

namespace {

// Looked up in this order, so a module's settings list target, then source, then release, each
// only when its properties define it.
constexpr const char* kMavenCompilerProperties[] = {"maven.compiler.target", "maven.compiler.source",
                                                    "maven.compiler.release"};

}  // namespace

support::Result<javaAnalyzer::pomDetails> javaAnalyzer::parseMavenPom(const std::string& root) {
  const std::string path = (support::Utf8Path(root) / "pom.xml").string();
  // Keyed by the pom.xml path, so the Detect methods and populateRuntimeDetails parse one root
  // once; a failure is not cached and is retried on the next call.
  if (auto cached = pomCache_.find(path); cached != pomCache_.end()) return cached->second;

  QVX_TRY_ASSIGN(const std::string bytes, platform::ReadRegularFile(path, pom::kMaxPomBytes));
  // Offline, and with all dependencies rather than only test ones, so frameworks declared in any
  // scope are found.
  pom::ExtendedParser parser(path, {.logger = deps_.pomLogger, .env = deps_.env},
                             {pom::WithOnlyTestDeps(false), pom::WithOffline(true)});
  QVX_TRY_ASSIGN(pom::ParseResult parsed, parser.Parse(bytes));

  pomDetails details;
  details.deps = std::move(parsed.dependencies);
  for (const std::string& url : parser.GetRemoteRepositories()) {
    // Only URLs for which PrivateRepository gives a non-empty name are kept.
    if (std::string repo = PrivateRepository(url); !repo.empty()) details.privateRepos.push_back(std::move(repo));
  }

  // The first dependency met for a key wins: the root's before its modules',
  // and within a POM in the resolver's order.
  analysis::Detected detected;
  for (const auto& dep : details.deps) {
    // Only root entries count; their direct DependsOn coordinates are matched, and rootArtifacts
    // keeps the resolver's order.
    if (!dep.Root) continue;
    details.rootArtifacts.push_back(dep.ID);
    for (const std::string& coordinate : dep.DependsOn) {
      if (auto match = findDep(coordinate, true)) {
        detected.try_emplace(match->key, analysis::Dependency{coordinate, "", match->type});
      }
    }
  }
  auto items = analysis::parseDetectedDeps(detected);
  details.testFrameworks = std::move(items.frameworks);
  details.testReporters = std::move(items.reporters);

  for (const std::string& coordinate : details.rootArtifacts) {
    const std::vector<std::string> parts = support::Split(coordinate, ':');
    // A coordinate needs a group, an artifact and a version: "g:a:1" asks for the properties of
    // "g", "a", "1", and each value is evaluated against them before it is written.
    if (parts.size() < 3) continue;
    const auto props = parser.GetProperties(parts[0], parts[1], parts[2]);
    if (!props) continue;
    std::string settings;
    for (const char* name : kMavenCompilerProperties) {
      if (const std::string* value = props->Find(name)) {
        settings += std::string(name) + ": " + parser.EvaluateProperty(*value, *props) + "\n";
      }
    }
    if (!settings.empty()) details.moduleProps[coordinate] = settings;
  }
  // The cache holds its own copy, so changes a caller makes to the returned details do not reach
  // later calls.
  pomCache_.emplace(path, details);
  return details;
}

}  // namespace quorvex::java
