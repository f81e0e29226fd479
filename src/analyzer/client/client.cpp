/*
 * Builds the analyzer's concrete components from the settings, runs one analysis, and derives the
 * local API's prerequisite result from it. Analyze creates every component on its own stack and
 * hands them by reference to the Engine, so none of them outlives the call. AnalyzePrerequisite
 * runs Analyze and requires a recognised test framework. It then normalises the runtime version
 * with the setter for the record's language and adds the service URLs that fail a local resolution
 * check.
 */
#include "analyzer/client/client.h"

#include "analyzer/analysis/engine.h"
#include "analyzer/analysis/client_logger.h"
#include "analyzer/csharp/csharp_analyzer.h"
#include "analyzer/java/java_analyzer.h"
#include "analyzer/nodejs/nodejs_analyzer.h"
#include "analyzer/report/reporter.h"
#include "analyzer/urlcheck/urlcheck.h"
#include "analyzer/walk/language_analyzer.h"
#include "analyzer/walk/test_matcher.h"
#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "platform/system.h"
#include "support/strings.h"

namespace quorvex::client {

support::Result<analysis::AnalysisResult> Analyze(const Deps& deps, const support::Context& ctx,
                                                  const std::string& dir) {
  const config::Config& cfg = deps.cfg;
  // Without --local-resolver, URLs are checked by the remote verifier at the environment's
  // reception host. When that endpoint is missing, only the path "/api/verifyURLs" is left.
  urlcheck::AnalyzerConfig urlConfig{.AnalyzerType = cfg.LocalResolver ? "local" : "remote", .Remote = std::nullopt};
  if (!cfg.LocalResolver) {
    urlConfig.Remote = urlcheck::URLAnalyzerRemoteConfig{
        .AnalyzerURL = global::Endpoint(global::RECEPTION_HOST, cfg.Env).value_or("") + "/api/verifyURLs",
        .Auth = {.Username = cfg.User, .Password = cfg.Key, .Bearer = "", .AuthType = "basic"},
    };
  }

  // The components take references to the logger, the matcher and each other. Each one must
  // therefore be declared before whatever takes it, and it is destroyed after that component.
  walk::testFilePatternMatcher matcher(deps.logger, cfg.TestFilesMatch, cfg.TestFilesIgnore);
  walk::languageAnalyzer languages({.logger = deps.logger, .testFileMatcher = matcher});
  report::reporter printer({.logger = deps.logger, .logResultToFile = true, .out = deps.out});
  nodejs::nodejsAnalyzer node({.logger = deps.logger, .runner = deps.runner, .homeDir = platform::HomeDir()});
  csharp::csharpAnalyzer dotnet({.logger = deps.logger, .runner = deps.runner});
  // The POM resolver logs on its own: the console format on standard error,
  // info and above, each line with its time and level.
  lumber::LoggerOptions onStderr;
  onStderr.console = stderr;
  onStderr.stampPlainLines = true;
  std::unique_ptr<lumber::Logger> pomConsole = lumber::NewStructuredLogger(
      {.EnableConsole = true, .ConsoleJSONFormat = false, .ConsoleLevel = "info", .EnableFile = false}, false,
      std::move(onStderr));
  analysis::ClientLogger pomLogger(*pomConsole);
  java::javaAnalyzer jvm({.logger = deps.logger, .pomLogger = pomLogger, .runner = deps.runner});
  // The choice follows urlConfig.Remote, which is set exactly when LocalResolver is off.
  std::unique_ptr<analysis::URLAnalyzer> urls;
  if (urlConfig.Remote) {
    urls = std::make_unique<urlcheck::URLAnalyzerRemote>(urlcheck::URLAnalyzerRemote::Deps{
        .config = *urlConfig.Remote, .logger = deps.logger, .clients = deps.clients, .backoff = deps.backoff});
  } else {
    urls = std::make_unique<urlcheck::URLAnalyzerLocal>(urlcheck::URLAnalyzerLocal::Deps{.resolver = deps.resolver});
  }
  analysis::Engine engine({.logger = deps.logger,
                           .languages = languages,
                           .reporter = printer,
                           .urls = *urls,
                           .nodejs = node,
                           .java = &jvm,
                           .csharp = &dotnet,
                           .hideFileTree = cfg.HideFileTree,
                           .logResultToFile = true});
  // The engine only borrows the components above, and all of them are destroyed when this returns.
  return engine.Analyze(ctx, dir, cfg.ProjectFilePath);
}

// Fails unless the lowered language contains "java". Otherwise it splits the last line holding
// "version" on whitespace and keeps the third field with its quotes trimmed: openjdk version
// "17.0.2" gives 17.0.2.
support::error SetJavaVersion(analysis::AnalysisResult& record) {
  if (support::ToLower(record.Language).find("java") == std::string::npos) return support::New("java not found");
  std::string versionLine;
  bool found = false;
  // Each matching line overwrites the one before it, so the last matching line wins.
  for (const std::string& line : support::Split(record.RuntimeVersion, '\n')) {
    if (line.find("version") != std::string::npos) {
      versionLine = line;
      found = true;
    }
  }
  std::vector<std::string> fields;
  if (found) {
    size_t i = 0;
    // Splits on any run of whitespace, so leading and repeated blanks give no empty fields.
    while (i < versionLine.size()) {
      while (i < versionLine.size() && std::isspace(static_cast<unsigned char>(versionLine[i]))) ++i;
      size_t s = i;
      while (i < versionLine.size() && !std::isspace(static_cast<unsigned char>(versionLine[i]))) ++i;
      if (i > s) fields.push_back(versionLine.substr(s, i - s));
    }
  }
  if (fields.size() > 2) {
    std::string_view v = fields[2];
    auto trimmed = [](char c) { return c == '"' || c == ' ' || c == '\t'; };
    while (!v.empty() && trimmed(v.front())) v.remove_prefix(1);
    while (!v.empty() && trimmed(v.back())) v.remove_suffix(1);
    record.RuntimeVersion = std::string(v);
  } else {
    // This default is used when no line mentions "version" or that line has fewer than three
    // fields.
    record.RuntimeVersion = std::string("8");
  }
  return nullptr;
}

// Only the language is checked; the runtime version is left as the probe produced it.
support::error SetCSharpVersion(analysis::AnalysisResult& record) {
  if (support::ToLower(record.Language).find("c#") == std::string::npos) return support::New("c# not found");
  return nullptr;
}

namespace {

// Returns the first line that is non-empty after trimming, or an empty string when no such line
// exists.
std::string FirstLine(const std::string& text) {
  for (const std::string& raw : support::Split(text, '\n')) {
    std::string line = support::Trim(raw);
    if (!line.empty()) return line;
  }
  return {};
}

}  // namespace

// A runtime of "v18.12.0\n" becomes "18.12.0".
support::error setJsVersion(analysis::AnalysisResult& record) {
  const std::string lower = support::ToLower(record.Language);
  if (lower.find("javascript") == std::string::npos && lower.find("typescript") == std::string::npos) {
    return support::New("javascript/typescript not found");
  }
  std::string runtime = FirstLine(record.RuntimeVersion);
  if (runtime.starts_with("v")) runtime.erase(0, 1);
  record.RuntimeVersion = runtime;
  record.PackageManagerVersion = FirstLine(record.PackageManagerVersion);
  return nullptr;
}

namespace {

// The record with its runtime version normalised by the setter of its own
// language, for each framework it recognises.
support::Result<analysis::AnalysisResult> analyzeProjectTestEnv(const Deps& deps, const support::Context& ctx,
                                                                const std::string& dir, bool& recognised) {
  // If Analyze fails, its error passes straight up and recognised keeps the caller's value.
  QVX_TRY_ASSIGN(analysis::AnalysisResult record, Analyze(deps, ctx, dir));
  const std::string language = support::ToLower(record.Language);
  bool normalised = false;
  recognised = false;
  for (const auto& item : analysis::Items(record.TestFrameworks)) {
    const std::string framework = support::ToLower(item);
    // Matching is by substring on lowered names, so "junit-jupiter" or "@cucumber/cucumber" count
    // as known.
    const bool known = framework.find("testng") != std::string::npos || framework.find("junit") != std::string::npos ||
                       framework.find("cucumber") != std::string::npos ||
                       framework.find("nunit") != std::string::npos || framework.find("cypress") != std::string::npos;
    if (!known) {
      deps.logger.Debugf("test framework not recognized");
      continue;
    }
    recognised = true;
    // The setter runs at most once per record, even when several frameworks are known; later known
    // ones only keep recognised true.
    if (normalised) continue;
    // The record's language picks the setter: a JavaScript project with a
    // cucumber dependency keeps its Node.js versions.
    support::error err;
    if (language == "java" || language == "groovy") {
      err = SetJavaVersion(record);
    } else if (language == "c#") {
      err = SetCSharpVersion(record);
    } else if (language == "javascript" || language == "typescript") {
      err = setJsVersion(record);
    }
    // A setter's error ends the whole analysis with that error.
    QVX_TRY(err);
    normalised = true;
  }
  return record;
}

}  // namespace

// partial receives what is known when the call fails. That is an empty record after an analysis
// error, or the unnormalised record when no framework was recognised, both with no inaccessible
// URLs. On success, partial is not touched.
support::Result<analysis::Result> AnalyzePrerequisite(const Deps& deps, const support::Context& ctx,
                                                      const std::string& dir, analysis::Result& partial) {
  bool recognised = false;
  auto record = analyzeProjectTestEnv(deps, ctx, dir, recognised);
  if (!record.ok()) {
    partial = analysis::FromCoreResult({}, {});
    return record.err();
  }
  if (!recognised) {
    partial = analysis::FromCoreResult(*record, {});
    return support::New("test framework not recognized");
  }
  // The reachability check runs only after a framework was recognised, so a failed or unrecognised
  // analysis does no lookups.
  return analysis::FromCoreResult(std::move(*record), analyzeQVAccessibilityFromLocalSystem(deps, ctx));
}

// A function-local static that is built on the first call; its order is the order in which the
// URLs are checked and reported.
const std::vector<std::string>& ServiceURLs() {
  static const std::vector<std::string> urls = {
      "https://account.quorvex.example",
      "https://api.quorvex.example",
      "https://app.quorvex.example",
      "https://auditlog.quorvex.example",
      "https://auth.quorvex.example",
      "https://beta-api.quorvex.example",
      "https://billing.quorvex.example",
      "https://billing-api.quorvex.example",
      "https://integrations.quorvex.example",
      "https://issue-plugin.quorvex.example",
      "https://www.quorvex.example",
      "https://events.quorvex.example",
      "https://status.quorvex.example",
      "https://support.quorvex.example",
      "https://accounts.quorvex.example",
      "https://analytics.quorvex.example",
      "https://test-manager-api.quorvex.example",
      "https://api-v2.quorvex.example",
      "https://auth-v2.quorvex.example",
      "https://appautomation.quorvex.example",
      "https://controller.quorvex.example",
      "https://dashboard.quorvex.example",
      "https://storage.quorvex.example",
      "https://downloads.quorvex.example",
      "https://tunnel.quorvex.example",
  };
  return urls;
}

// Always resolves on this machine, whatever LocalResolver says. Only a failed Analyze call counts
// a URL as inaccessible; the flags of a returned result are not read.
std::vector<std::string> analyzeQVAccessibilityFromLocalSystem(const Deps& deps, const support::Context& ctx) {
  urlcheck::URLAnalyzerLocal local({.resolver = deps.resolver});
  std::vector<std::string> failed;
  for (const auto& url : ServiceURLs()) {
    auto result = local.Analyze(ctx, url);
    if (!result.ok()) {
      deps.logger.Debugf("Error while analyzing URL: %s, Error: %s", url, result.err());
      failed.push_back(url);
    }
  }
  return failed;
}

}  // namespace quorvex::client
