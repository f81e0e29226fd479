/*
 * Implements the Java analyzer's detections. The runtime comes from "java -version", the build
 * tool from the files in the project root, and the tool's version from running mvn, gradle or the
 * project's wrapper. Test frameworks, reporters and private repositories go through listOf, which
 * reads Maven through parseMavenPom and Gradle through parseGradleDeps. Analyze runs these steps
 * in order: runtime text, package manager, module compiler settings, then FillDetections. A failed
 * package-manager detection ends Analyze, while a failed runtime probe is only logged.
 */
#include "analyzer/java/java_analyzer.h"

#include <filesystem>

#include "analyzer/analysis/detections.h"
#include "analyzer/analysis/errors.h"
#include "foundation/execute/runner.h"
#include "platform/process.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::java {

namespace {

// Any one of these in the root marks a Gradle project, so a lock file alone is enough without a
// build script.
constexpr std::string_view kGradleFiles[] = {"gradle.lockfile", "buildscript-gradle.lockfile", "build.gradle",
                                             "build.gradle.kts"};

}  // namespace

bool Exists(const std::string& root, std::string_view name) {
  // symlink_status does not follow a link, so a dangling link still counts; any error, including
  // not found or no permission, reads as absent.
  std::error_code ec;
  (void)std::filesystem::symlink_status(support::Utf8Path(root) / support::Utf8Path(name), ec);
  return !ec;
}

std::string CleanGradleVersion(std::string text) {
  text = support::ReplaceAll(text, "\r\n", "\n");
  // The rule carries its "\n", so line ends are made "\n" first; otherwise a rule ending in "\r\n"
  // would not match and would stay in the text.
  static const std::string rule = std::string(60, '-').append("\n");
  return support::ReplaceAll(text, rule, "");
}

support::Result<std::string> javaAnalyzer::DetectRuntimeVersion(const support::Context& ctx, const std::string&) {
  const execute::RunResult run = deps_.runner.Run(
      ctx,
      {.command = execute::Program{.path = "java", .args = {"-version"}}, .timeLimit = execute::kVersionProbeLimit});
  // On failure, whatever standard output holds is returned as a value, not as an error, so Analyze
  // still gets text; the failure is only logged.
  if (run.error) {
    deps_.logger.Errorf("not able find runtime version %v, stderr %s", run.error, run.err);
    return run.out;
  }
  // The launcher prints to standard error, so an empty standard output falls back to it.
  return run.out.empty() ? run.err : run.out;
}

support::Result<std::string> javaAnalyzer::DetectPackageManager(const support::Context&, const std::string& root) {
  // pom.xml is checked first, so a root holding both a pom.xml and Gradle files is treated as
  // Maven.
  if (Exists(root, "pom.xml")) return std::string("maven");
  for (std::string_view name : kGradleFiles) {
    if (Exists(root, name)) return std::string("gradle");
  }
  return analysis::ErrNoPackageManager;
}

support::Result<std::string> javaAnalyzer::DetectPackageManagerVersion(const support::Context& ctx,
                                                                       const std::string& packageManager,
                                                                       const std::string& root) {
  // The Maven probe is the default: the gradle branch replaces the command, and any other name
  // returns before anything runs.
  execute::RunSpec spec{.command = execute::Program{.path = "mvn", .args = {"-v"}},
                        .timeLimit = execute::kVersionProbeLimit};
  if (packageManager == "gradle") {
    if (Exists(root, platform::WrapperScriptName("gradlew"))) {
      // The project's own wrapper, started in its root.
      std::vector<std::string> argv = platform::WrapperScriptArgv(root, "gradlew");
      argv.push_back("-v");
      // The first argv entry is the program and the rest, ending in "-v", are its arguments.
      spec.command = execute::Program{.path = argv.front(), .args = {argv.begin() + 1, argv.end()}};
      spec.dir = root;
    } else {
      spec.command = execute::Program{.path = "gradle", .args = {"-v"}};
    }
  } else if (packageManager != "maven") {
    return analysis::ErrUnknownDependency;
  }
  const execute::RunResult run = deps_.runner.Run(ctx, spec);
  if (run.error) {
    deps_.logger.Errorf("error while finding build tool version %v, stderr %s", run.error, run.err);
    return run.error;
  }
  // Only Gradle's text is cleaned; an empty result becomes ErrUnknownDependency rather than an
  // empty version.
  const std::string text = packageManager == "gradle" ? CleanGradleVersion(run.out) : run.out;
  if (text.empty()) return analysis::ErrUnknownDependency;
  return text;
}

template <class Pick>
support::Result<std::vector<std::string>> javaAnalyzer::listOf(const support::Context& ctx,
                                                               const std::string& packageManager,
                                                               const std::string& root, Pick pick,
                                                               bool logMavenFailure) {
  // A Maven error is passed back, and logged only when logMavenFailure is set. The Gradle parse
  // yields details without an error, so its list is always returned. Any other manager gets
  // ErrUnsupportedFeature.
  if (packageManager == "maven") {
    auto details = parseMavenPom(root);
    if (!details.ok()) {
      if (logMavenFailure) deps_.logger.Debugf("failed to get maven dependencies %v", details.err());
      return details.err();
    }
    return pick(details->testFrameworks, details->privateRepos, details->testReporters);
  }
  if (packageManager == "gradle") {
    const gradleDetails details = parseGradleDeps(ctx, root);
    return pick(details.testFrameworks, details.privateRepos, details.testReporters);
  }
  return analysis::ErrUnsupportedFeature;
}

support::Result<std::vector<std::string>> javaAnalyzer::DetectTestFramework(const support::Context& ctx,
                                                                            const std::string& packageManager,
                                                                            const std::string& root) {
  // Only this lookup passes true, so a broken POM is logged by the list lookups once rather than
  // three times.
  return listOf(
      ctx, packageManager, root, [](const auto& frameworks, const auto&, const auto&) { return frameworks; }, true);
}

support::Result<std::vector<std::string>> javaAnalyzer::DetectPrivateRegistry(const support::Context& ctx,
                                                                              const std::string& packageManager,
                                                                              const std::string& root) {
  return listOf(
      ctx, packageManager, root, [](const auto&, const auto& repos, const auto&) { return repos; }, false);
}

support::Result<std::vector<std::string>> javaAnalyzer::DetectTestReporters(const support::Context& ctx,
                                                                            const std::string& packageManager,
                                                                            const std::string& root) {
  return listOf(
      ctx, packageManager, root, [](const auto&, const auto&, const auto& reporters) { return reporters; }, false);
}

support::error javaAnalyzer::populateRuntimeDetails(const std::string& root, analysis::AnalysisResult& record) {
  if (record.PackageManager == "maven") {
    auto details = parseMavenPom(root);
    if (!details.ok()) {
      deps_.logger.Debugf("failed to get maven dependencies %v", details.err());
      return details.err();
    }
    // For each root artifact that has compiler settings, in the resolver's order, a bold module
    // line is appended. For coordinate "g:a:1" with "maven.compiler.release: 17\n", this adds
    // "\nModule: g:a:1 -> [maven.compiler.release: 17\n]\n" with the bold codes around the
    // coordinate. Control characters are escaped in both parts, with line breaks kept in the
    // settings.
    for (const std::string& coordinate : details->rootArtifacts) {
      auto settings = details->moduleProps.find(coordinate);
      if (settings == details->moduleProps.end()) continue;
      record.RuntimeVersion += "\nModule: \x1b[1m" + support::EscapeControlCharacters(coordinate) + "\x1b[0m -> [" +
                               support::EscapeControlCharacters(settings->second, support::LineBreaks::kKeep) + "]\n";
    }
  }
  // Gradle projects get no module lines, so for them an empty runtime text becomes "Unknown".
  if (record.RuntimeVersion.empty()) record.RuntimeVersion = "Unknown";
  return nullptr;
}

support::Result<analysis::AnalysisResult> javaAnalyzer::Analyze(const support::Context& ctx, const std::string& root,
                                                                const std::string&) {
  analysis::AnalysisResult record;
  // The program's own text; the module lines after it carry the report's
  // own styling.
  record.RuntimeVersion = analysis::ShownToolOutput(*DetectRuntimeVersion(ctx, root));
  auto pm = DetectPackageManager(ctx, root);
  // A missing build tool ends the analysis with that error, and the runtime text gathered so far
  // is dropped.
  if (!pm.ok()) {
    deps_.logger.Errorf("error while detecting package manager %v", pm.err());
    return pm.err();
  }
  record.PackageManager = *pm;
  // A POM that fails to read aborts here, before any detection runs.
  QVX_TRY(populateRuntimeDetails(root, record));
  analysis::FillDetections(*this, deps_.logger, ctx, record, root, root);
  return record;
}

}  // namespace quorvex::java
