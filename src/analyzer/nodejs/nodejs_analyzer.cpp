/*
 * Reads a Node.js project's package.json and related files to report its runtime and
 * package-manager versions, test frameworks, test reporters and private npm registries.
 * parsePackageJSON is the one place that parses package.json and sorts dependencies into framework
 * and reporter findings, keeping successful results in resultCache_ by root folder; the Detect
 * methods and Analyze all go through it, so later calls for the same root reuse that result.
 * Version detection runs the tool with "-v" and adds the matching "engines" entry of package.json.
 * Analyze calls every Detect method in turn and turns most failures into "Unknown" or empty
 * fields.
 */
#include "analyzer/nodejs/nodejs_analyzer.h"

#include <re2/re2.h>

#include <filesystem>

#include "analyzer/analysis/detections.h"
#include "analyzer/analysis/errors.h"
#include "foundation/execute/runner.h"
#include "foundation/httpclient/url.h"
#include "platform/project_tree.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"
#include "support/yaml_reader.h"

namespace quorvex::nodejs {

namespace {

// Registry and manifest files are small; anything larger is not one.
constexpr uint64_t kFileCap = 16u << 20;

// One framework or reporter key with a regex that matches package names for it.
struct Pattern {
  std::string_view key;
  std::string_view regex;
};

// Exact package names for each framework key. A key can have several names: "@playwright/test"
// counts as "playwright".
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& FrameworkPackages() {
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> table = {
      {"nightwatch", {"nightwatch"}},
      {"cucumber", {"cucumber"}},
      {"jest", {"jest"}},
      {"mocha", {"mocha"}},
      {"codeceptjs", {"codeceptjs"}},
      {"cypress", {"cypress"}},
      {"playwright", {"playwright", "@playwright/test"}},
      {"jasmine", {"jasmine"}},
      {"ava", {"ava"}},
      {"karma", {"karma"}},
      {"wdio", {"webdriverio", "@wdio/cli"}},
  };
  return table;
}

constexpr std::pair<std::string_view, std::string_view> kReporterPackages[] = {{"mochawesome", "mochawesome"}};

struct CompiledPattern {
  // The key points into the static tables, so it stays valid as a map key for the whole program.
  std::string_view key;
  std::unique_ptr<re2::RE2> re;
};

std::vector<CompiledPattern> Compile(std::initializer_list<Pattern> patterns) {
  std::vector<CompiledPattern> out;
  for (const auto& p : patterns) out.push_back({p.key, std::make_unique<re2::RE2>(std::string(p.regex))});
  return out;
}

const std::vector<CompiledPattern>& FrameworkPatterns() {
  // Compiled once on first use. These are matched with PartialMatch, which is unanchored:
  // "karma-.+" also matches a name that only contains "karma-" somewhere inside it.
  static const auto patterns = Compile({{"wdio", "@wdio/.+"}, {"karma", "karma-.+"}});
  return patterns;
}

const std::vector<CompiledPattern>& ReporterPatterns() {
  static const auto patterns =
      Compile({{"mochawesome", "mochawesome.*"}, {"allure", ".*allure-.+"}, {"junit", ".*junit.*"}});
  return patterns;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  (void)std::filesystem::symlink_status(support::Utf8Path(path), ec);
  // symlink_status does not follow a link, so a dangling link counts as existing. Any error,
  // including a permission error, counts as absent.
  return !ec;
}

// The regular file `name` in `dir`, read without following a link there.
support::Result<std::string> ReadFileIn(const std::string& dir, const std::string& name) {
  QVX_TRY_ASSIGN(auto folder, platform::TreeFolder::Open(dir.empty() ? "." : dir));
  QVX_TRY_ASSIGN(auto file, folder.OpenFile(name));
  // The size is checked before the buffer is allocated, so a huge file is refused without being
  // read.
  if (file.size() > kFileCap) return support::Errorf("%s: larger than %d bytes", name, kFileCap);
  std::string text(file.size(), '\0');
  QVX_TRY_ASSIGN(auto n, file.ReadFull(text));
  // The buffer is cut to the bytes actually read, in case the file shrank after its size was
  // taken.
  text.resize(n);
  return text;
}

std::string Join(const std::string& dir, const std::string& name) {
  return (support::Utf8Path(dir) / support::Utf8Path(name)).string();
}

std::vector<std::string> SplitRegistries(const std::string& text) {
  std::vector<std::string> out;
  // User info is removed from each comma-separated entry before it is returned.
  for (const std::string& part : support::Split(text, ',')) out.push_back(WithoutUserInfo(part));
  return out;
}

}  // namespace

std::string WithoutUserInfo(const std::string& url) {
  size_t scheme = url.find("://");
  size_t authorityStart = scheme == std::string::npos ? 0 : scheme + 3;
  size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  size_t at = url.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
  // A URL with no "://" is returned unchanged, even if it contains '@'.
  if (scheme == std::string::npos || at == std::string::npos || at < authorityStart) return url;
  return url.substr(0, authorityStart) + url.substr(at + 1);
}

support::Result<Package> ReadPackageJSON(const std::string& dir) {
  QVX_TRY_ASSIGN(auto text, ReadFileIn(dir, "package.json"));
  QVX_TRY_ASSIGN(Package pkg, Parser{}.Parse(text));
  // Dev dependencies are merged into Dependencies; for a name listed in both, the dev range
  // replaces the other one.
  for (const auto& [name, range] : pkg.DevDependencies) pkg.Dependencies[name] = range;
  return pkg;
}

support::Result<nodejsAnalyzer::pkgJSONDetails> nodejsAnalyzer::parsePackageJSON(const std::string& root) {
  // Only successful results are stored, so a failed read is attempted again on the next call.
  if (auto it = resultCache_.find(root); it != resultCache_.end()) return it->second;
  QVX_TRY_ASSIGN(Package pkg, ReadPackageJSON(root));

  // The first dependency found for a key wins within each kind of finding;
  // an exact finding replaces a pattern finding of the same key.
  std::map<std::string_view, analysis::Dependency> exact;
  std::map<std::string_view, analysis::Dependency> approx;
  for (const auto& [name, range] : pkg.Dependencies) {
    bool found = false;
    for (const auto& [key, names] : FrameworkPackages()) {
      if (std::find(names.begin(), names.end(), name) != names.end()) {
        // try_emplace keeps the first dependency seen for a key; later packages with the same key
        // are ignored.
        exact.try_emplace(key, analysis::Dependency{name, range, "framework"});
        found = true;
        break;
      }
    }
    if (!found) {
      for (const auto& [key, package] : kReporterPackages) {
        if (name == package) {
          exact.try_emplace(key, analysis::Dependency{name, range, "reporter"});
          found = true;
          break;
        }
      }
    }
    if (found) continue;
    // Used only for names that are not exact framework or reporter packages. A name goes to a
    // reporter pattern only when no framework pattern matches it.
    auto tryPatterns = [&](const std::vector<CompiledPattern>& patterns, const char* type) {
      for (const auto& p : patterns) {
        if (re2::RE2::PartialMatch(name, *p.re)) {
          approx.try_emplace(p.key, analysis::Dependency{name, range, type});
          return true;
        }
      }
      return false;
    };
    if (!tryPatterns(FrameworkPatterns(), "framework")) tryPatterns(ReporterPatterns(), "reporter");
  }
  // Exact findings replace pattern findings of the same key. Example: "webdriverio" and
  // "@wdio/local-runner" both give "wdio", and the webdriverio range is kept.
  for (auto& [key, dep] : exact) approx[key] = dep;

  pkgJSONDetails details{std::move(pkg), {}, {}};
  // approx is ordered by key, so each list comes out sorted by key, as items of the form
  // "key@version".
  for (const auto& [key, dep] : approx) {
    std::string item = std::string(key) + "@" + dep.Version;
    (dep.IsTestFramework() ? details.testFrameworks : details.testReporters).push_back(std::move(item));
  }
  resultCache_[root] = details;
  return details;
}

support::Result<nodejsAnalyzer::pkgJSONDetails> nodejsAnalyzer::readPackageJSON(const std::string& root) {
  auto details = parsePackageJSON(root);
  if (!details.ok()) deps_.logger.Debugf("failed to read package.json %v", details.err());
  return details;
}

support::Result<std::string> nodejsAnalyzer::versionOf(const support::Context& ctx, const std::string& program,
                                                       const std::string& engine, const std::string& root,
                                                       std::string_view failureMessage) {
  std::string version;
  if (!program.empty()) {
    // An empty standard input: a program that asks a question gets end of
    // input at once instead of waiting for an answer nobody gives.
    const execute::RunResult out = deps_.runner.Run(
        ctx, {.command = execute::Program{.path = program, .args = {"-v"}}, .timeLimit = execute::kVersionProbeLimit});
    if (out.error) deps_.logger.Errorf(failureMessage, out.error, out.err);
    // The tool's output is followed by a newline so that an engine line added next starts on its
    // own line.
    if (!out.out.empty()) version += out.out + "\n";
  }
  // A failure to read package.json fails the whole call, even when the tool printed a version.
  QVX_TRY_ASSIGN(const auto details, readPackageJSON(root));
  if (auto it = details.pkgJSON.Engines.find(engine); it != details.pkgJSON.Engines.end()) {
    version += "Engine " + it->second;
  }
  // Neither the tool nor package.json gave anything.
  if (version.empty()) return analysis::ErrUnknownDependency;
  return version;
}

support::Result<std::string> nodejsAnalyzer::DetectRuntimeVersion(const support::Context& ctx,
                                                                  const std::string& root) {
  return versionOf(ctx, "node", "node", root, "not able find runtime version %v, stderr %s");
}

support::Result<std::string> nodejsAnalyzer::DetectPackageManager(const support::Context&, const std::string& dir) {
  // yarn.lock is checked first, so a folder that has both lock files is reported as yarn. With
  // neither, the result is npm.
  if (Exists(Join(dir, "yarn.lock"))) return std::string("yarn");
  if (Exists(Join(dir, "pnpm-lock.yaml"))) return std::string("pnpm");
  return std::string("npm");
}

support::Result<std::string> nodejsAnalyzer::DetectPackageManagerVersion(const support::Context& ctx,
                                                                         const std::string& packageManager,
                                                                         const std::string& root) {
  const bool known = packageManager == "npm" || packageManager == "pnpm" || packageManager == "yarn";
  // An unknown package manager is never run; only its "engines" entry in package.json is used.
  return versionOf(ctx, known ? packageManager : "", packageManager, root,
                   "error while finding package manager version %v, stderr %s");
}

support::Result<std::vector<std::string>> nodejsAnalyzer::DetectTestFramework(const support::Context&,
                                                                              const std::string&,
                                                                              const std::string& root) {
  QVX_TRY_ASSIGN(auto details, readPackageJSON(root));
  return details.testFrameworks;
}

support::Result<std::vector<std::string>> nodejsAnalyzer::DetectTestReporters(const support::Context&,
                                                                              const std::string&,
                                                                              const std::string& root) {
  QVX_TRY_ASSIGN(auto details, readPackageJSON(root));
  return details.testReporters;
}

support::Result<std::vector<std::string>> nodejsAnalyzer::DetectPrivateRegistry(const support::Context&,
                                                                                const std::string& packageManager,
                                                                                const std::string& root) {
  // When .yarnrc.yml exists, it alone decides: a missing or empty npmRegistryServer gives an empty
  // list, and the other files are not read.
  if (packageManager == "yarn" && Exists(Join(root, ".yarnrc.yml"))) {
    QVX_TRY_ASSIGN(auto text, ReadFileIn(root, ".yarnrc.yml"));
    QVX_TRY_ASSIGN(auto doc, support::ParseYaml(text));
    const support::Value* server = doc.IsMap() ? doc.Find("npmRegistryServer") : nullptr;
    if (!server || !server->IsString() || server->AsString().empty()) return std::vector<std::string>{};
    return SplitRegistries(server->AsString());
  }

  std::vector<std::pair<std::string, std::string>> candidates;  // folder, file name
  if (packageManager == "yarn") {
    candidates = {{root, ".yarnrc"}, {deps_.homeDir, ".yarnrc"}, {root, ".npmrc"}, {deps_.homeDir, ".npmrc"}};
  } else {
    candidates = {{root, ".npmrc"}, {deps_.homeDir, ".npmrc"}};
  }
  // Matched against the whole trimmed line, so only an unscoped "registry" key at the start of the
  // line counts. Optional quotes around the value are dropped, because the lazy group leaves the
  // closing quote to ["']?.
  static const re2::RE2 registryLine(R"re(^registry\s*[:=]?\s*["']?(.*?)["']?$)re");
  for (const auto& [dir, name] : candidates) {
    // Files are tried in the order listed. An empty home folder is skipped; the first line that
    // matches ends the search, and a read error stops it with that error.
    if (dir.empty() || !Exists(Join(dir, name))) continue;
    QVX_TRY_ASSIGN(auto text, ReadFileIn(dir, name));
    for (const std::string& raw : support::Split(text, '\n')) {
      std::string line = support::Trim(raw);
      if (line.starts_with("#") || line.starts_with(";")) continue;
      std::string value;
      if (re2::RE2::FullMatch(line, registryLine, &value)) return SplitRegistries(value);
    }
  }
  return std::vector<std::string>{};
}

support::Result<analysis::AnalysisResult> nodejsAnalyzer::Analyze(const support::Context& ctx, const std::string& root,
                                                                  const std::string&) {
  // Reading package.json first makes a project without a readable one fail at once, and fills the
  // cache that the Detect calls below reuse.
  if (auto details = parsePackageJSON(root); !details.ok()) {
    deps_.logger.Debugf("failed to read package.json %v, path %s", details.err(), root);
    return details.err();
  }
  analysis::AnalysisResult record;
  if (auto runtime = DetectRuntimeVersion(ctx, root); runtime.ok()) {
    record.RuntimeVersion = analysis::ShownToolOutput(*runtime);
  } else {
    deps_.logger.Errorf("error while detecting runtime version %v", runtime.err());
    record.RuntimeVersion = "Unknown";
  }
  // DetectPackageManager returns a value on every path, so it is dereferenced without a check.
  record.PackageManager = *DetectPackageManager(ctx, root);
  if (auto version = DetectPackageManagerVersion(ctx, record.PackageManager, root); version.ok()) {
    record.PackageManagerVersion = analysis::ShownToolOutput(*version);
  } else {
    deps_.logger.Errorf("error while detecting package manager version %v", version.err());
    record.PackageManagerVersion = "Unknown";
  }
  // Failures to read frameworks or reporters are ignored here; those fields stay empty.
  if (auto frameworks = DetectTestFramework(ctx, record.PackageManager, root); frameworks.ok()) {
    for (auto& f : *frameworks) analysis::Append(record.TestFrameworks, f);
  }
  if (auto reporters = DetectTestReporters(ctx, record.PackageManager, root); reporters.ok()) {
    for (auto& r : *reporters) analysis::Append(record.ExternalReporters, r);
  }
  if (auto registries = DetectPrivateRegistry(ctx, record.PackageManager, root); registries.ok()) {
    for (auto& r : *registries) analysis::Append(record.PrivateRegistry, analysis::RecordedRepositoryURL(r));
  } else {
    deps_.logger.Errorf("error while finding private registry %v", registries.err());
  }
  return record;
}

}  // namespace quorvex::nodejs
