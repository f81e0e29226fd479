/*
 * Runs both engine builders through one class whose behaviour comes from a constant EngineKind
 * row, kNuget or kCypress, held by reference. Setup probes the row's tool through the runner, then
 * DownloadAssets checks runson, asks for the range once through EngineAsset and fetches the engine
 * file named after the range's maximum. GetDiscoveryCommandAndArgs points at that same file, so
 * the name carries the version only after Range has succeeded on this builder.
 */
#include "discovery/frameworks/engine/engine_builder.h"

#include <cctype>

#include "discovery/testdiscoverer/engine_discovery.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/format.h"

namespace quorvex::engine {

// What sets one engine builder apart from the other.
struct EngineKind {
  std::string_view frameworkName;  // picks the engine folder
  std::string_view asset;          // the engine's name; "-<runson>" makes the asset
  std::string_view link;           // the endpoint table of its downloads
  std::string_view tool;           // the tool checked first ...
  std::vector<std::string> toolArgs;
  std::string_view toolName;                       // ... as its failure is logged
  std::string (*versionOf)(std::string_view out);  // the version in its answer; empty fails
  errs::Err (*invalid)(std::string_view required, std::string_view found);
  std::string_view setupDone;  // logged when Setup ends well; empty: nothing
  std::string_view executor;   // the scan's log lines
  lumber::Level rangeLevel;    // of the "Asset version" line
};

namespace {

// Cypress takes npm's output as it stands, so any non-empty answer passes the check.
std::string WholeAnswer(std::string_view out) {
  return std::string(out);
}

const EngineKind kNuget{
    .frameworkName = "nuget",
    .asset = "Morvane-dotnet-8",
    .link = global::CsharpRunnerDownloadLink,
    .tool = "dotnet",
    .toolArgs = {"nuget", "--version"},
    .toolName = "nuget",
    .versionOf = extractVersion,
    .invalid = errs::ErrInvalidNugetVersion,
    .setupDone = "Nuget framework setup completed",
    .executor = "Nuget executor",
    .rangeLevel = lumber::Level::Info,
};

const EngineKind kCypress{
    .frameworkName = "cypress",
    .asset = "morvane-javascript",
    .link = global::JavascriptRunnerDownloadLink,
    .tool = "npm",
    .toolArgs = {"cypress", "--version"},
    .toolName = "cypress",
    .versionOf = WholeAnswer,
    .invalid = errs::ErrInvalidCypressVersion,
    .setupDone = "",
    .executor = "Cypress executor",
    .rangeLevel = lumber::Level::Debug,
};

// Only passed to the kind's error builder; validate checks that some version was found, not which
// one.
constexpr std::string_view kRequiredToolVersion = "3.3.1";

// runson names the engine build, its asset and its file: letters, digits,
// ".", "_" and "-" only, and not "..".
bool NamesABuild(const std::string& runson) {
  // Empty passes the character loop trivially, and "." and ".." use only allowed characters, so
  // they are refused first; "linux-x64" passes, "a/b" fails on "/".
  if (runson.empty() || runson == "." || runson == "..") return false;
  for (unsigned char c : runson) {
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// "<digits>.<digits>.<digits>.<digits>" starting at `at`; its length, or 0.
size_t FourPartsAt(std::string_view text, size_t at) {
  size_t i = at;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return 0;
      ++i;
    }
    const size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == start) return 0;
  }
  return i - at;
}

}  // namespace

std::string extractVersion(std::string_view output) {
  if (output.find("NuGet Command Line") == std::string_view::npos) return "";
  for (size_t at = 0; at < output.size(); ++at) {
    if (size_t n = FourPartsAt(output, at)) return std::string(output.substr(at, n));
  }
  return "";
}

// The ranged asset is "<asset>-<runson>", while the bare asset labels a missing range; runson is
// used here unchecked and is only checked in DownloadAssets.
engineFramework::engineFramework(const EngineKind& kind, BuilderDeps deps, std::string codeDir)
    : kind_(kind),
      deps_(deps),
      codeDir_(std::move(codeDir)),
      engine_({.assetManager = deps.assetManager,
               .downloader = deps.downloader,
               .logger = deps.logger,
               .rangeLevel = kind.rangeLevel},
              std::string(kind.asset) + "-" + deps.yamlConfig.Runson, std::string(kind.asset)) {}

std::unique_ptr<engineFramework> NewNugetFrameworkBuilder(BuilderDeps deps, std::string codeDir) {
  return std::make_unique<engineFramework>(kNuget, deps, std::move(codeDir));
}

std::unique_ptr<engineFramework> NewCypressFrameworkBuilder(BuilderDeps deps, std::string codeDir) {
  return std::make_unique<engineFramework>(kCypress, deps, std::move(codeDir));
}

std::string engineFramework::Folder() const {
  return testdiscoverer::EngineFolder(codeDir_, std::string(kind_.frameworkName));
}

std::string engineFramework::getExecutorFilePath() const {
  const std::string& runson = deps_.yamlConfig.Runson;
  // Example: asset "Morvane-dotnet-8", runson "win" and maximum "1.2.3" give
  // "Morvane-dotnet-8-win-1.2.3.exe" in the engine folder.
  const char* form = runson == "win" ? "%s-%s-%s.exe" : "%s-%s-%s";
  return Folder() + "/" + support::Sprintf(form, kind_.asset, runson, engine_.Max());
}

support::error engineFramework::validate(const support::Context& ctx) {
  std::string version;
  // A run error is only logged and leaves the version empty, so it too ends in the kind's
  // invalid-version error.
  execute::RunResult run =
      deps_.runner.Run(ctx, {.command = execute::Program{.path = std::string(kind_.tool), .args = kind_.toolArgs},
                             .timeLimit = execute::kVersionProbeLimit});
  if (run.error) {
    deps_.logger.Errorf("error occurred while detecting %s version, err %v", kind_.toolName, run.error);
  } else {
    version = kind_.versionOf(run.out);
  }
  if (version.empty()) return kind_.invalid(kRequiredToolVersion, version);
  return nullptr;
}

support::error engineFramework::Setup(const support::Context& ctx, const std::string&) {
  QVX_TRY(validate(ctx));
  QVX_TRY(DownloadAssets(ctx, {}));
  if (!kind_.setupDone.empty()) deps_.logger.Infof("%s", kind_.setupDone);
  return nullptr;
}

support::error engineFramework::DownloadAssets(const support::Context& ctx, const std::map<std::string, std::string>&) {
  const std::string& runson = deps_.yamlConfig.Runson;
  // Runson is checked before any request because it goes into the asset name, the file path and
  // the link.
  if (!NamesABuild(runson)) {
    return errs::ErrYmlVal(support::Sprintf("runson %q does not name a build of %s", runson, kind_.asset));
  }
  // Range must run first, because it fills the maximum that getExecutorFilePath puts in the file
  // name.
  QVX_TRY(engine_.Range(ctx));
  const std::string path = getExecutorFilePath();
  // The link's file name is the local file's last path segment.
  const std::string name = path.substr(path.rfind('/') + 1);
  return engine_.DownloadIfNotExists(ctx, EngineURL(kind_.link, deps_.cfg.Env, name), path);
}

support::Result<execute::Command> engineFramework::GetDiscoveryCommandAndArgs(const support::Context&) {
  // The output file lands in the same engine folder as the executable.
  return execute::Command{
      execute::Program{.path = getExecutorFilePath(),
                       .args = {"parse", "--project-dir", codeDir_, "--output-file", Folder() + "/output.json"}}};
}

}  // namespace quorvex::engine
