/*
 * Sets up a WebdriverIO project for the Quorvex runner packages and builds its discovery and
 * execution lines. Setup detects the package manager, keeps it in packageManager_, installs
 * missing runner packages through DownloadAssets, creates the placeholder spec in the target
 * directory, and ends with the Appium builder's set-up. getBaseTestCommand later uses
 * packageManager_ to pick how WebdriverIO is started. buildBaseCommand adds the runner options and
 * the user's flags, and discovery and execution each append their own mode and selection words to
 * those. Validate writes the default discovery type into the job model that these lines read.
 */
#include "discovery/frameworks/javascript/wdio.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>

#include "analyzer/nodejs/nodejs_analyzer.h"
#include "discovery/frameworks/realdevice/appium.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/format.h"
#include "support/semver.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::javascript {

// What the builder does with a package manager: the arguments of its install
// of exact development dependencies, before the packages, and the line that
// runs WebdriverIO (npm's only where npx is found beside it).
struct PackageManager {
  std::string_view name;
  std::array<std::string_view, 3> install;
  std::string_view run;
};

namespace {

namespace fs = std::filesystem;

// The asset whose version range fixes the versions of both packages that are installed.
constexpr std::string_view kRunnerAsset = "wdio-runner";
constexpr std::string_view kFrameworkPackage = "wdio-quorvex-framework";

// The values Validate accepts for framework.discoveryType.
constexpr std::array<std::string_view, 6> kDiscoveryTypes = {"method", "test", "file", "spec", "suite", "wdiosuite"};

struct FlagReplacement {
  std::string_view flag;
  std::string_view replacement;
};
// A row matches the whole entry or its "flag=" prefix only, so "--suite" never takes "--suites=x",
// whatever the order of the rows.
constexpr FlagReplacement kFlagReplacements[] = {
    {"--suite", "--osuite"}, {"--suites", "--osuites"}, {"--spec", "--ospec"}, {"--specs", "--ospecs"}};

// The first row, npm, is also the one used for a manager this table does not name.
constexpr PackageManager kPackageManagers[] = {
    {"npm", {"install", "--save-dev", "--save-exact"}, "npx wdio run"},
    {"pnpm", {"add", "--save-dev", "--save-exact"}, "pnpm exec wdio run"},
    {"yarn", {"add", "--dev", "--exact"}, "yarn exec wdio run"},
};

// The row of the manager `name`; null for one outside the table.
const PackageManager* FindManager(std::string_view name) {
  const auto* found = std::find_if(std::begin(kPackageManagers), std::end(kPackageManagers),
                                   [&](const PackageManager& row) { return row.name == name; });
  return found == std::end(kPackageManagers) ? nullptr : found;
}

// Any framework but jasmine and cucumber, including an empty name, runs as mocha.
std::string RunnerName(const std::string& framework) {
  if (framework == "wdio/jasmine") return "jasmine";
  if (framework == "wdio/cucumber") return "cucumber";
  return "mocha";
}

// Only jasmine has its own package; mocha, cucumber and any other name install the mocha runner.
std::string RunnerPackage(const std::string& framework) {
  return framework == "wdio/jasmine" ? "@vendrel/quorvex-jasmine-runner" : "@vendrel/quorvex-mocha-runner";
}

// ".quorvex/test.js" with the system's separator.
std::string PlaceholderSpec() {
  return (support::Utf8Path(global::WorkDirName) / "test.js").string();
}

// A path this builder puts into the discovery line: quoted for the shell when
// it holds anything beyond the characters of a plain path, so that a target
// directory with a blank in it still names one file.
std::string ShellWord(const std::string& path) {
  // For example, "/work/app/.quorvex/test.js" stays as it is, while "/work/my
  // app/node_modules/.bin/wdio" is quoted.
  const bool plain = std::all_of(path.begin(), path.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("/\\._-:+@").find(static_cast<char>(c)) != std::string_view::npos;
  });
  return plain ? path : platform::ShellQuote(path);
}

}  // namespace

std::vector<std::string> ReplaceFlags(const std::vector<std::string>& flags) {
  std::vector<std::string> out;
  out.reserve(flags.size());
  for (const auto& entry : flags) {
    std::string flag = support::TrimSpace(entry);
    // "--spec=a.js" becomes "--ospec=a.js": only the leading flag is replaced and its value is
    // kept. At most one row applies to an entry.
    for (const auto& [from, to] : kFlagReplacements) {
      if (flag == from) {
        flag = std::string(to);
        break;
      }
      const std::string withValue = std::string(from) + "=";
      if (flag.rfind(withValue, 0) == 0) {
        flag.replace(0, from.size(), to);
        break;
      }
    }
    out.push_back(std::move(flag));
  }
  return out;
}

// For "method" and the other types, "specs/login.js##Login##works" gives --spec "specs/login.js"
// --locators "specs/login.js##Login##works". A test without "##", or one that starts with it, gets
// only --locators. Each value is quoted with %q.
std::vector<std::string> TestSelector(const std::string& discoveryType, const std::string& test) {
  const auto quoted = [](std::string_view text) { return support::Sprintf("%q", text); };
  if (discoveryType == "file" || discoveryType == "spec") return {"--spec", quoted(test)};
  if (discoveryType == "wdiosuite") return {"--suite", quoted(test)};
  std::vector<std::string> out;
  const size_t split = test.find("##");
  if (split != std::string::npos && split > 0) {
    out.push_back("--spec");
    out.push_back(quoted(std::string_view(test).substr(0, split)));
  }
  out.push_back("--locators");
  out.push_back(quoted(test));
  return out;
}

// analyzerLogger_ is declared before nodejsAnalyzer_, so it exists when the analyzer is given it.
// targetDir_ is empty when the configuration names no target directory, and any non-empty
// QUORVEX_FOREMAN turns installs off.
wdioFramework::wdioFramework(Deps deps)
    : deps_(deps),
      analyzerLogger_(deps.logger),
      nodejsAnalyzer_(std::make_unique<nodejs::nodejsAnalyzer>(nodejs::nodejsAnalyzer::Deps{
          .logger = analyzerLogger_, .runner = deps.runner, .homeDir = platform::HomeDir()})),
      appium_(std::make_unique<realdevice::appiumFramework>(realdevice::BuilderDeps{.yamlConfig = deps.yamlConfig,
                                                                                    .cfg = deps.cfg,
                                                                                    .logger = deps.logger,
                                                                                    .th = deps.th,
                                                                                    .clients = deps.clients})),
      targetDir_(deps.cfg.GetTargetDirectory().value_or("")),
      isForeman_(!platform::GetEnv("QUORVEX_FOREMAN").value_or("").empty()) {}

wdioFramework::~wdioFramework() = default;

support::error wdioFramework::Validate(const support::Context& /*ctx*/) {
  models::Framework& fw = deps_.yamlConfig.Framework;
  // The default is written into the job model, where the discovery and execution lines read it.
  if (fw.DiscoveryType.empty()) {
    fw.DiscoveryType = "spec";
    return nullptr;
  }
  if (std::find(kDiscoveryTypes.begin(), kDiscoveryTypes.end(), fw.DiscoveryType) != kDiscoveryTypes.end()) {
    return nullptr;
  }
  return errs::ErrYmlVal(support::Sprintf("Invalid value provided for discovery type for framework %s", fw.Name));
}

// The manager is found in codeDir, but the placeholder, the installs and the Appium set-up all use
// targetDir_.
support::error wdioFramework::Setup(const support::Context& ctx, const std::string& codeDir) {
  auto manager = nodejsAnalyzer_->DetectPackageManager(ctx, codeDir);
  if (!manager.ok()) {
    deps_.logger.Errorf("failed to detect nodejs repository %s package manager %v", codeDir, manager.err());
    return manager.err();
  }
  // Kept for getBaseTestCommand, which chooses the command that starts WebdriverIO from it.
  packageManager_ = *manager;
  QVX_TRY(DownloadAssets(ctx, {{"package_manager", packageManager_}}));

  const std::string spec = (support::Utf8Path(targetDir_) / PlaceholderSpec()).string();
  if (auto err = fileutils::CreateIfNotExists(spec, false)) {
    deps_.logger.Errorf("failed to create dummy file in path %s, error %v", spec, err);
    return err;
  }
  if (auto err = appium_->Setup(ctx, targetDir_)) {
    deps_.logger.Errorf("failed to setup appium - %v", err);
    return err;
  }
  return nullptr;
}

support::error wdioFramework::DownloadAssets(const support::Context& ctx,
                                             const std::map<std::string, std::string>& options) {
  const models::Framework& fw = deps_.yamlConfig.Framework;
  if (isForeman_ || (fw.Args && fw.Args->SkipInstall)) return nullptr;
  auto manager = options.find("package_manager");
  // A caller that passes no package manager gets no install.
  if (manager == options.end()) {
    deps_.logger.Debugf("skipping downloading of assets, package manager not found!");
    return nullptr;
  }

  auto range = deps_.assetManager.GetAssetVersion(ctx, std::string(kRunnerAsset));
  if (!range.ok()) {
    deps_.logger.Errorf("failed to get wdio runner version %v", range.err());
    return range.err();
  }
  // The service's newest version becomes part of the package names the
  // package manager is given: anything that is not a version stops here.
  if (auto parsed = support::ParseSemver(range->Max); !parsed.ok()) {
    support::error err = errs::New(
        "ERR::VER::INV",
        support::Sprintf("the service's version %q of %s is not a version", range->Max, std::string(kRunnerAsset)), {},
        parsed.err());
    deps_.logger.Errorf("failed to get wdio runner version %v", err);
    return err;
  }

  // When package.json cannot be read, wanted holds both packages, so the error is logged and
  // everything is installed.
  auto [wanted, findErr] = findDepsToInstall(*range);
  if (wanted.empty()) {
    deps_.logger.Debugf("All runner dependencies up to date");
    return nullptr;
  }
  if (findErr) deps_.logger.Errorf("failed to detect install dependencies install all deps %v", findErr);

  // A manager outside the table installs as npm does.
  const PackageManager* known = FindManager(manager->second);
  return installPackages(ctx, known ? *known : kPackageManagers[0], wanted);
}

support::error wdioFramework::installPackages(const support::Context& ctx, const PackageManager& manager,
                                              const std::map<std::string, std::string>& wanted) {
  std::string list;
  std::vector<std::string> args(manager.install.begin(), manager.install.end());
  for (const auto& [name, version] : wanted) {
    args.push_back(name + "@" + version);
    list += args.back() + " ";
  }
  deps_.logger.Debugf("Trying to install missing deps %s", list);
  const execute::RunResult run = deps_.runner.Run(
      ctx, {.command = execute::Program{.path = std::string(manager.name), .args = args}, .dir = targetDir_});
  if (run.error) {
    deps_.logger.Errorf("failed to install runners as dev dependencies, error: %v, stderr %s ", run.error, run.err);
    deps_.logger.Infof("Please try manually installing the following dev dependencies %v", list);
    return run.error;
  }
  return nullptr;
}

std::pair<std::map<std::string, std::string>, support::error> wdioFramework::findDepsToInstall(
    const core::Version& range) {
  // Both packages start at the service's newest version. A dependency the manifest declares drops
  // out only when IsVersionValid succeeds and accepts its declared version for the range, so a
  // failed check keeps it on the list.
  std::map<std::string, std::string> wanted = {{RunnerPackage(deps_.yamlConfig.Framework.Name), range.Max},
                                               {std::string(kFrameworkPackage), range.Max}};
  auto manifest = nodejs::ReadPackageJSON(targetDir_);
  if (!manifest.ok()) return {wanted, manifest.err()};
  for (const auto& [name, declared] : manifest->Dependencies) {
    if (!wanted.contains(name)) continue;
    auto valid = deps_.assetManager.IsVersionValid(range, declared, global::OnPremHostSet);
    if (valid.ok() && *valid) wanted.erase(name);
  }
  return {wanted, nullptr};
}

std::string wdioFramework::getBaseTestCommand() {
  models::Framework& fw = deps_.yamlConfig.Framework;
  // A base command already in the job file wins over any choice made here.
  if (!fw.BaseCommand.empty()) return fw.BaseCommand;
  const std::string fallback = (fs::path("node_modules") / ".bin" / "wdio").string();
  const PackageManager* manager = FindManager(packageManager_);
  // npm's line needs npx on the path. An unknown manager, or one not yet detected as before Setup,
  // falls back to the project's node_modules/.bin/wdio.
  const bool runsIt = manager && (manager->name != "npm" || !platform::FindExecutable("npx").empty());
  const std::string chosen = runsIt ? std::string(manager->run) : fallback;
  // The job file keeps the relative form; the line run here names the
  // project's copy.
  fw.BaseCommand = chosen;
  // Only the fallback is joined to targetDir_ and shell-quoted; a manager's run line is returned
  // as stored.
  return chosen == fallback ? ShellWord((support::Utf8Path(targetDir_) / support::Utf8Path(fallback)).string())
                            : chosen;
}

std::vector<std::string> wdioFramework::buildBaseCommand() {
  const models::Framework& fw = deps_.yamlConfig.Framework;
  // For wdio/mocha with no flags and Validate's default, the line begins "<base> --qvx-runner
  // mocha --framework quorvex --discovery-type spec".
  std::vector<std::string> words = {getBaseTestCommand(), "--qvx-runner", RunnerName(fw.Name),
                                    "--framework",        "quorvex",      "--discovery-type",
                                    fw.DiscoveryType};
  words.insert(words.end(), fw.Flags.begin(), fw.Flags.end());
  return words;
}

support::Result<execute::Command> wdioFramework::GetDiscoveryCommandAndArgs(const support::Context& /*ctx*/) {
  std::vector<std::string> words = buildBaseCommand();
  const models::Framework& fw = deps_.yamlConfig.Framework;
  words.insert(words.end(), fw.DiscoveryFlags.begin(), fw.DiscoveryFlags.end());
  // The replacement runs over every word before the trailing "--spec" is added, so only the user's
  // selection flags are renamed and the placeholder keeps the plain flag.
  words = ReplaceFlags(words);
  for (const char* word : {"--mode", "discovery", "--maxInstances", "1", "--spec"}) words.emplace_back(word);
  words.push_back(ShellWord((support::Utf8Path(targetDir_) / PlaceholderSpec()).string()));
  // The words are joined into one shell line, so only the paths passed through ShellWord are
  // quoted here.
  return execute::Command{execute::CommandLine{.line = support::Join(words, " ")}};
}

std::string wdioFramework::GetExecutionCommand(const std::string& test, bool /*flag*/) {
  std::vector<std::string> words = buildBaseCommand();
  const models::Framework& fw = deps_.yamlConfig.Framework;
  // Neither RunnerFlags nor the selector's --spec, --suite and --locators go through ReplaceFlags,
  // so they reach WebdriverIO as written. The flag argument is not read.
  words.insert(words.end(), fw.RunnerFlags.begin(), fw.RunnerFlags.end());
  words.emplace_back("--mode");
  words.emplace_back("execution");
  for (auto& word : TestSelector(fw.DiscoveryType, test)) words.push_back(std::move(word));
  return support::Join(words, " ");
}

}  // namespace quorvex::javascript
