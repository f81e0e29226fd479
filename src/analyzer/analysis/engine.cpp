/*
 * Runs one project analysis in order: language detection, dispatch to the language's analyzer,
 * test files, URL checks, then the printed report. The context is checked after every long step so
 * an interrupted run returns its error and prints nothing. LoggableURL strips credentials and
 * queries from URLs written to logs.
 */
#include "analyzer/analysis/engine.h"

#include <mutex>
#include <set>

#include "analyzer/analysis/errors.h"
#include "foundation/httpclient/url.h"
#include "support/strings.h"
#include "support/work_pool.h"

namespace quorvex::analysis {

std::string LoggableURL(const std::string& url) {
  auto parsed = httpclient::ParseURL(url);
  if (!parsed.ok()) {
    std::string cut = url.substr(0, url.find_first_of("?#"));
    size_t at = cut.find('@');
    size_t scheme = cut.find("://");
    if (at != std::string::npos && scheme != std::string::npos && at > scheme) cut.erase(scheme + 3, at - scheme - 2);
    return cut;
  }
  // Clears the user, password, query and fragment along with their presence flags, so String()
  // rebuilds the URL without them.
  parsed->user.clear();
  parsed->password.clear();
  parsed->hasUser = parsed->hasPassword = false;
  parsed->rawQuery.clear();
  parsed->fragment.clear();
  return parsed->String();
}

namespace {

std::vector<std::string> LoggableURLs(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  out.reserve(urls.size());
  for (const auto& url : urls) out.push_back(LoggableURL(url));
  return out;
}

}  // namespace

support::Result<AnalysisResult> Engine::Analyze(const support::Context& ctx, const std::string& root,
                                                const std::string& projectFile) {
  // An ended context ends the analysis between its steps, before anything
  // is printed: the steps after it would only run on what the interrupt cut
  // short, and a report of that would look like a finished one.
  auto language = deps_.languages.DetectPrimaryLanguage(ctx, root);
  // The context is checked before the result, so an interrupt returns the context's error rather
  // than whatever the cut-short walk reported.
  if (ctx.Done()) return ctx.Err();
  if (!language.ok()) {
    deps_.logger.Errorf("error while detecting language %v", language.err());
    return language.err();
  }
  const std::string lower = support::ToLower(*language);
  LanguageSpecificAnalyzer* analyzer = nullptr;
  // The match is on the lowercased language name. Java, Groovy and C# have analyzers only when
  // their pointers were given; without one, the project is reported as an unsupported language.
  if (lower == "c#") {
    analyzer = deps_.csharp;
  } else if (lower == "java" || lower == "groovy") {
    analyzer = deps_.java;
  } else if (lower == "javascript" || lower == "typescript") {
    analyzer = &deps_.nodejs;
  }
  if (!analyzer) {
    deps_.logger.Warnf("Analyzer currently does not support language %s", *language);
    return ErrUnsupportedLanguage;
  }
  auto analyzed = analyzer->Analyze(ctx, root, projectFile);
  if (ctx.Done()) return ctx.Err();
  if (!analyzed.ok()) {
    deps_.logger.Errorf("failed to analyze repository: %v, for language %s", analyzed.err(), *language);
    return analyzed.err();
  }
  AnalysisResult record = std::move(*analyzed);
  record.Language = *language;

  // The walk's test files replace the record's only when the walk found some.
  auto testFiles = deps_.languages.GetTestFileList();
  if (!testFiles.empty()) {
    record.TestFiles = testFiles;
    if (deps_.logResultToFile) deps_.logger.Debugf("List of possible test files detected %v", testFiles);
  }
  // Registries are passed so their hosts are never reported as private or inaccessible endpoints.
  auto lists = analyzeURLs(ctx, root, record.PrivateRegistry);
  record.PrivateEndpoints = std::move(lists.privateEndpoints);
  record.InaccessibleURLs = std::move(lists.inaccessible);
  if (ctx.Done()) return ctx.Err();

  // The report is printed only after the last context check, so an interrupted analysis prints
  // nothing.
  Tree tree = GetTestFileTree(root, Items(record.TestFiles));
  deps_.reporter.PrintReport(lower, record);
  if (!deps_.hideFileTree) deps_.reporter.PrintTestTree(tree);
  return record;
}

Engine::URLLists Engine::analyzeURLs(const support::Context& ctx, const std::string& root, const List& registries) {
  URLLists lists;
  const std::vector<std::string> urls = deps_.languages.GetDetectedURLs();
  // No URLs means empty lists and no log line.
  if (urls.empty()) return lists;
  deps_.logger.Debugf("detected %d urls for repository %s, %v", urls.size(), root, LoggableURLs(urls));

  // Registry hosts seed the seen set; a registry URL that does not parse adds nothing.
  std::set<std::string> seen;
  for (const auto& registry : Items(registries)) {
    auto parsed = httpclient::ParseURL(registry);
    if (parsed.ok()) seen.insert(parsed->Hostname());
  }

  // A pool of urlChecksAtOnce workers takes the checks in order; each result
  // is taken in the order it arrives, and every worker is joined before the
  // lists are returned.
  std::mutex mu;
  // At most 1024 workers, whatever urlChecksAtOnce asks for.
  const int workers = static_cast<int>(std::min<size_t>(deps_.urlChecksAtOnce, 1024));
  const support::PoolOutcome outcome = support::RunPool(ctx, urls.size(), workers, [&](size_t i) -> support::error {
    auto result = deps_.urls.Analyze(ctx, urls[i]);
    // A failed check is skipped and returns no error to the pool, so that URL adds no host.
    if (!result.ok()) return nullptr;
    // The seen test and insert happen under one lock, so each host lands once even when two
    // workers finish with it together. The host is recorded as seen even when it is neither
    // private nor inaccessible, so later URLs on that host add nothing.
    std::lock_guard<std::mutex> lock(mu);
    const std::string& host = result->HostName;
    if (seen.count(host)) return nullptr;
    if (result->IsPrivate) Append(lists.privateEndpoints, host);
    if (result->IsInAccessible) Append(lists.inaccessible, host);
    seen.insert(host);
    return nullptr;
  });
  // Ended checks are logged per URL with the URL redacted, but not once the context is done.
  for (size_t i = 0; i < urls.size(); ++i) {
    if (outcome.items[i] && !ctx.Done())
      deps_.logger.Debugf("the check of %s ended: %v", httpclient::RedactURL(urls[i]), outcome.items[i]);
  }
  return lists;
}

// Builds a record holding only the language statistics; a failure is logged and returned.
support::Result<AnalysisResult> Engine::GetTopLanguages(const std::string& root) {
  auto stats = deps_.languages.GetTopLanguages(root);
  if (!stats.ok()) {
    deps_.logger.Errorf("error while detecting language %v", stats.err());
    return stats.err();
  }
  AnalysisResult record;
  record.LangStat = std::move(*stats);
  return record;
}

}  // namespace quorvex::analysis
