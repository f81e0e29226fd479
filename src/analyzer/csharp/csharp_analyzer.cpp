/*
 * Analyses C# projects. It finds a folder's project file, reads its package references, and sorts
 * them into test frameworks and reporters by exact package name. Both the project file search and
 * the parsed details are cached on the analyzer, so the Detect calls of one analysis share a
 * single read. The runtime and NuGet versions come from probing dotnet. Analyze fills the versions
 * and the package manager, then passes itself to FillDetections for the rest.
 */
#include "analyzer/csharp/csharp_analyzer.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>

#include "analyzer/analysis/detections.h"
#include "analyzer/analysis/errors.h"
#include "analyzer/csharp/nuget_readers.h"
#include "analyzer/csharp/project_search.h"
#include "foundation/execute/runner.h"
#include "platform/read_file.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::csharp {

namespace {

// Project files are small; anything larger is not one.
constexpr size_t kProjectFileCap = 16u << 20;

// Maps one detection key to the package names that imply it.
struct PackageKey {
  std::string_view key;
  std::vector<std::string_view> packages;  // compared exactly, with case
};

// A reference to NUnit3TestAdapter, for example, yields the key nunit.
const std::vector<PackageKey>& csharpFrameworkPackages() {
  static const std::vector<PackageKey> table = {
      {"nunit", {"nunit.framework", "nunit", "NUnit3TestAdapter"}},
      {"specflow.nunit", {"SpecFlow.NUnit"}},
  };
  return table;
}

const std::vector<PackageKey>& csharpReporterPackages() {
  static const std::vector<PackageKey> table = {{"extent", {"ExtentReports", "ExtentReports.Core"}}};
  return table;
}

// Returns the first row that lists the exact name, or null. Case matters, so "NUnit" matches no
// row.
const PackageKey* findDep(const std::vector<PackageKey>& table, const std::string& name) {
  for (const auto& row : table) {
    if (std::find(row.packages.begin(), row.packages.end(), name) != row.packages.end()) return &row;
  }
  return nullptr;
}

std::string Join(const std::string& folder, const std::string& relative) {
  return (support::Utf8Path(folder) / support::Utf8Path(relative)).string();
}

}  // namespace

// Resolves the project file's folder against root. With root /r, tests/App.csproj gives /r/tests;
// an absolute project path keeps its own folder; an empty path or a bare file name falls back to
// root.
std::string ProjectFolder(const std::string& root, const std::string& projectFile) {
  if (projectFile.empty()) return root;
  const std::filesystem::path folder = support::Utf8Path(projectFile).parent_path();
  if (folder.empty()) return root;
  if (folder.is_absolute()) return folder.string();
  return (support::Utf8Path(root) / folder).lexically_normal().string();
}

// Failed searches are cached too, so each folder is searched only once per analyzer.
support::Result<std::string> csharpAnalyzer::findConfigFile(const std::string& folder) {
  auto found = searches_.find(folder);
  if (found == searches_.end()) found = searches_.emplace(folder, FindCSConfigFile(folder)).first;
  return found->second;
}

support::Result<csharpAnalyzer::csProjectDetails> csharpAnalyzer::parseCSProject(const std::string& folder) {
  const auto name = findConfigFile(folder);
  const std::string relative = name.ok() ? *name : "";
  const std::string path = Join(folder, relative);
  if (auto cached = resultCache_.find(path); cached != resultCache_.end()) return cached->second;
  // When no project file was found, the search's own error is replaced by ErrUnknownDependency.
  if (relative.empty()) return analysis::ErrUnknownDependency;

  QVX_TRY_ASSIGN(const std::string bytes, platform::ReadRegularFile(path, kProjectFileCap));
  // A name ending in .csproj goes to the project reader; any other name that was found is read as
  // a packages props file.
  QVX_TRY_ASSIGN(types::Libraries libs,
                 relative.ends_with(".csproj") ? ReadProjectFile(bytes) : ReadPackagesProps(bytes));

  csProjectDetails details;
  details.libs = std::move(libs);
  analysis::Detected detected;
  for (const auto& lib : details.libs) {
    details.rootArtifacts.push_back(lib.Name);
    if (const PackageKey* framework = findDep(csharpFrameworkPackages(), lib.Name)) {
      // try_emplace keeps the first package seen for each key, so nunit and NUnit3TestAdapter in
      // one project give a single nunit entry, named after the earlier reference.
      detected.try_emplace(std::string(framework->key), analysis::Dependency{lib.Name, "", "framework"});
    } else if (const PackageKey* reporter = findDep(csharpReporterPackages(), lib.Name)) {
      detected.try_emplace(std::string(reporter->key), analysis::Dependency{lib.Name, "", "reporter"});
    }
  }
  auto items = analysis::parseDetectedDeps(detected);
  details.testFrameworks = std::move(items.frameworks);
  details.testReporters = std::move(items.reporters);
  // Only successful parses are cached; a failed read or parse is tried again on the next call.
  resultCache_.emplace(path, details);
  return details;
}

support::Result<csharpAnalyzer::csProjectDetails> csharpAnalyzer::readProject(const std::string& folder) {
  auto details = parseCSProject(folder);
  if (!details.ok()) deps_.logger.Debugf("failed to parse csproj file %v", details.err());
  return details;
}

support::Result<std::string> csharpAnalyzer::DetectRuntimeVersion(const support::Context& ctx, const std::string&) {
  const execute::RunResult run = deps_.runner.Run(
      ctx,
      {.command = execute::Program{.path = "dotnet", .args = {"--version"}}, .timeLimit = execute::kVersionProbeLimit});
  std::string text = run.out;
  // On a probe error, stdout is still returned. stderr is used only when the run succeeded but
  // printed nothing on stdout.
  if (run.error) {
    deps_.logger.Errorf("not able find runtime version %v, stderr %s", run.error, run.err);
  } else if (text.empty()) {
    text = run.err;
  }
  // Removes every newline, so a trailing newline never reaches the record.
  std::erase(text, '\n');
  return text;
}

// Only checks that a project file exists; when one does, the package manager is always nuget.
support::Result<std::string> csharpAnalyzer::DetectPackageManager(const support::Context&, const std::string& root) {
  auto found = findConfigFile(root);
  if (!found.ok() || found->empty()) return analysis::ErrNoPackageManager;
  return std::string("nuget");
}

support::Result<std::string> csharpAnalyzer::DetectPackageManagerVersion(const support::Context& ctx,
                                                                         const std::string&, const std::string&) {
  const execute::RunResult run =
      deps_.runner.Run(ctx, {.command = execute::Program{.path = "dotnet", .args = {"nuget", "--version"}},
                             .timeLimit = execute::kVersionProbeLimit});
  if (run.error) {
    deps_.logger.Errorf("error while finding build tool version %v, stderr %s", run.error, run.err);
    return run.error;
  }
  static const re2::RE2 versionLine(R"(NuGet Command Line\n(\d+\.\d+\.\d+.\d+))");
  std::string version;
  // Falls back to the whole output when the version line is not found.
  if (!re2::RE2::PartialMatch(run.out, versionLine, &version)) version = run.out;
  if (version.empty()) return analysis::ErrUnknownDependency;
  return version;
}

support::Result<std::vector<std::string>> csharpAnalyzer::listOf(const std::string& packageManager,
                                                                 const std::string& folder, List list) {
  // Only nuget is served; any other package manager gives ErrUnsupportedFeature.
  if (packageManager != "nuget") return analysis::ErrUnsupportedFeature;
  QVX_TRY_ASSIGN(auto details, readProject(folder));
  // list is a member pointer that picks which detected list is copied out of the details.
  return details.*list;
}

support::Result<std::vector<std::string>> csharpAnalyzer::DetectTestFramework(const support::Context&,
                                                                              const std::string& packageManager,
                                                                              const std::string& folder) {
  return listOf(packageManager, folder, &csProjectDetails::testFrameworks);
}

support::Result<std::vector<std::string>> csharpAnalyzer::DetectPrivateRegistry(const support::Context&,
                                                                                const std::string& packageManager,
                                                                                const std::string& root) {
  return listOf(packageManager, root, &csProjectDetails::privateRepos);
}

support::Result<std::vector<std::string>> csharpAnalyzer::DetectTestReporters(const support::Context&,
                                                                              const std::string& packageManager,
                                                                              const std::string& root) {
  return listOf(packageManager, root, &csProjectDetails::testReporters);
}

support::Result<analysis::AnalysisResult> csharpAnalyzer::Analyze(const support::Context& ctx, const std::string& root,
                                                                  const std::string& projectFile) {
  analysis::AnalysisResult record;
  // DetectRuntimeVersion above returns a value on every path, so dereferencing its result is valid
  // here.
  record.RuntimeVersion = analysis::ShownToolOutput(*DetectRuntimeVersion(ctx, root));
  if (record.RuntimeVersion.empty()) record.RuntimeVersion = "Unknown";
  auto pm = DetectPackageManager(ctx, root);
  if (!pm.ok()) {
    deps_.logger.Errorf("error while detecting package manager %v", pm.err());
    // Without a project file, no record is returned at all, not even the runtime version found
    // above.
    return pm.err();
  }
  record.PackageManager = *pm;
  // The detections read the project file's folder, while root is passed along for the rest.
  analysis::FillDetections(*this, deps_.logger, ctx, record, ProjectFolder(root, projectFile), root);
  return record;
}

}  // namespace quorvex::csharp
