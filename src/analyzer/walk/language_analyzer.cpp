/*
 * Walks a project tree with WalkDir to find its primary language, and gathers the URLs and test
 * files of the files it reads on the way. WalkVerdict decides from path, name and type alone which
 * entries are read. readForLanguage reads each kept file into the worker's buffer and asks the
 * linguist data for its language. noteFindings records URLs and test paths from worker threads
 * under mu_, while languages are counted on the caller's thread. GetTopLanguages is a separate
 * single-threaded walk that counts by extension only.
 */
#include "analyzer/walk/language_analyzer.h"

#include <re2/re2.h>

#include <algorithm>

#include "analyzer/analysis/errors.h"
#include "analyzer/linguist/linguist.h"
#include "foundation/httpclient/url.h"
#include "support/ignore.h"
#include "support/strings.h"

namespace quorvex::walk {

namespace {

// Enough of a file for its interpreter line and the binary sniff.
constexpr size_t kFirstLineBytes = 8192;

// Compared in lower case with the detected language, so any capitalisation counts. The config and
// ignored lists are compared exactly with the extension's language name.
constexpr std::string_view kCountedLanguages[] = {"java", "groovy", "javascript", "typescript", "python", "c#"};
constexpr std::string_view kIgnoredLanguages[] = {"MiniYAML", "SVG"};
constexpr std::string_view kConfigLanguages[] = {"XML", "JSON", "TOML", "YAML", "INI", "SQL"};
constexpr std::string_view kImageExtensions[] = {".png", ".jpg", ".jpeg", ".gif"};

// A linear search; the lists are short.
template <size_t N>
bool OneOf(const std::string_view (&list)[N], std::string_view value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

const re2::RE2& URLPattern() {
  // Matches http or https, then a host of dotted labels, then optional path segments, fragment,
  // query and port, in that order. With Latin-1, every byte is read as one character rather than
  // decoded as UTF-8. Errors are not logged.
  static const re2::RE2 re(R"(((https?:\/\/)([\w\-~]+)(\.[\w\-~]*)*(\/[\w\-~@:%]*)*(#[\w\-]*)?(\?[^\s]*)?(:\d+)?))",
                           [] {
                             RE2::Options options;
                             options.set_encoding(RE2::Options::EncodingLatin1);
                             options.set_log_errors(false);
                             return options;
                           }());
  return re;
}

// 0 selects the __tests__ rule and any other value the cypress rule. Both are compiled once, on
// first use.
const re2::RE2& OwnTestRule(int which) {
  static const re2::RE2 tests(R"(^(.*?/)?__tests__/.*\.[jt]s(x)?$)");
  static const re2::RE2 cypress(R"(^cypress\/e2e\/(.*\/)*.*\.cy\.(js|jsx|ts|tsx)$)");
  return which == 0 ? tests : cypress;
}

// Returns the text from the last dot, lower-cased and with the dot: "Logo.PNG" gives ".png",
// "a.tar.gz" gives ".gz", and a name without a dot gives "".
std::string Extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : support::ToLower(name.substr(dot));
}

// Paths in the order of a depth-first walk in name order.
bool WalkOrder(const std::string& a, const std::string& b) {
  // Compares paths one element at a time, so a folder's contents sort right after the folder. For
  // example, "a/b" precedes "a.c" because "a" < "a.c", although as whole strings '/' sorts after
  // '.'.
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    size_t ea = a.find('/', i);
    size_t eb = b.find('/', j);
    std::string_view pa = std::string_view(a).substr(i, ea == std::string::npos ? std::string::npos : ea - i);
    std::string_view pb = std::string_view(b).substr(j, eb == std::string::npos ? std::string::npos : eb - j);
    if (pa != pb) return pa < pb;
    // When the elements are equal and one path ends here, the path that ends comes first ("x"
    // before "x/y"). Two paths ending together are equal.
    if (ea == std::string::npos || eb == std::string::npos) return ea == std::string::npos && eb != std::string::npos;
    i = ea + 1;
    j = eb + 1;
  }
  // Reached only when a path ends in "/" or is empty; the shorter one comes first.
  return a.size() < b.size();
}

// The root's .gitignore, read without following a link; none when absent or
// unreadable.
std::optional<support::IgnoreRules> ReadGitignore(const std::string& root) {
  auto folder = platform::TreeFolder::Open(root);
  if (!folder.ok()) return std::nullopt;
  auto file = folder->OpenFile(".gitignore");
  if (!file.ok()) return std::nullopt;
  // At most kReadCap bytes are read, and the string is trimmed to what was actually read.
  std::string text(std::min<uint64_t>(file->size(), kReadCap), '\0');
  auto n = file->ReadFull(text);
  if (!n.ok()) return std::nullopt;
  text.resize(*n);
  return support::IgnoreRules::Parse(text);
}

// What the walk reads: regular files that no rule of the root's .gitignore,
// the vendor or documentation rules or the lists above passes over; it
// descends every folder but .git, .quorvex, the ignored ones and (when
// `pruneCovered`) those the vendor or documentation rules cover whole.
Verdict WalkVerdict(const Entry& e, const std::optional<support::IgnoreRules>& gitignore, bool pruneCovered) {
  const bool isDir = e.type == platform::EntryType::Directory;
  // The root is descended but never handed on as a file.
  if (e.path == ".") return Verdict::Skip;
  // Checked before .gitignore, so these two folders are never entered whatever its rules say. A
  // file with one of these names is passed over.
  if (e.name == ".git" || e.name == ".quorvex") return isDir ? Verdict::Prune : Verdict::Skip;
  if (gitignore && gitignore->Ignored(e.path, isDir)) return isDir ? Verdict::Prune : Verdict::Skip;
  if (isDir) {
    // A folder that the vendor or documentation rules cover whole holds
    // nothing the walk would read.
    return pruneCovered && linguist::CoversFolder(e.path) ? Verdict::Prune : Verdict::Skip;
  }
  // Links and other non-regular entries are never read.
  if (e.type != platform::EntryType::Regular) return Verdict::Skip;
  const auto rules = linguist::ClassifyPath(e.path);
  // Hidden files are passed over as well.
  if (rules.vendor || rules.documentation || e.name.starts_with(".")) return Verdict::Skip;
  const std::string_view byExtension = linguist::FirstLanguageByExtension(e.name);
  if (OneOf(kConfigLanguages, byExtension) || OneOf(kIgnoredLanguages, byExtension)) return Verdict::Skip;
  if (OneOf(kImageExtensions, Extension(e.name))) return Verdict::Skip;
  return Verdict::Visit;
}

// The URLs of `content` that parse with a host, as written back by the parser.
std::vector<std::string> HostURLs(std::string_view content) {
  std::vector<std::string> found;
  for (auto& match : FindURLs(content)) {
    auto parsed = httpclient::ParseURL(match);
    // Matches that parse without a host are dropped. The rest are kept in the parser's own
    // spelling, which may differ from the matched text.
    if (!parsed.ok() || parsed->host.empty()) continue;
    found.push_back(parsed->String());
  }
  return found;
}

// The language counted most often; the first by name among equals.
std::string MostCounted(const std::map<std::string, int>& counts) {
  // Requires a non-empty map; the caller returns ErrNoLanguage first. Because the comparison is
  // strict, ties keep the earlier key in map order: {java:3, python:3} gives java.
  auto best = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it->second > best->second) best = it;
  }
  return best->first;
}

}  // namespace

std::vector<std::string> FindURLs(std::string_view content) {
  std::vector<std::string> out;
  // Content without "http" cannot match, because the pattern requires it, so the regular
  // expression is skipped.
  if (content.find("http") == std::string_view::npos) return out;
  // FindAndConsume moves `input` past each match, so matches come out in order and do not overlap.
  re2::StringPiece input(content.data(), content.size());
  re2::StringPiece match;
  while (re2::RE2::FindAndConsume(&input, URLPattern(), &match)) out.emplace_back(match.data(), match.size());
  return out;
}

bool IsOwnTestPath(std::string_view path) {
  re2::StringPiece p(path.data(), path.size());
  // Both rules are anchored with ^ and $, so PartialMatch still tests the whole path.
  return re2::RE2::PartialMatch(p, OwnTestRule(0)) || re2::RE2::PartialMatch(p, OwnTestRule(1));
}

bool languageAnalyzer::isTestFile(const std::string& path) const {
  // An ignore pattern wins over every rule that would make the path a test file.
  if (deps_.testFileMatcher.Ignore(path)) return false;
  if (deps_.testFileMatcher.Match(path)) return true;
  return linguist::IsTestPath(path) || IsOwnTestPath(path);
}

support::Result<languageAnalyzer::FileText> languageAnalyzer::readForLanguage(const Entry& e, platform::TreeFile& file,
                                                                              std::string& buffer) const {
  // The buffer only grows. It keeps the size of the largest file read so far, up to readCap, and
  // bytes beyond `got` are left over from earlier files.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(file.size(), deps_.readCap));
  if (buffer.size() < want) buffer.resize(want);
  // A file that neither its name nor its extension names gets a language
  // only from its first line: the rest is read only when that gives one.
  const bool named = linguist::NamedByFileName(e.name);
  // For example, an unnamed 20000-byte file under the default cap gives want 20000 and first 8192.
  // If that part yields a language, the remaining 11808 bytes are read right after it.
  const size_t first = named ? want : std::min(want, kFirstLineBytes);
  auto n = file.ReadFull(std::span<char>(buffer.data(), first));
  if (!n.ok()) return n.err();
  size_t got = *n;
  std::string language(linguist::LanguageOf(e.name, std::string_view(buffer.data(), got)));
  // With no language, the content is left empty and the file yields nothing.
  if (language.empty()) return FileText{};
  // got == first means the first read filled its part, so more of the file may follow. A shorter
  // read means the file has ended.
  if (!named && got == first && first < want) {
    auto rest = file.ReadFull(std::span<char>(buffer.data() + got, want - got));
    if (!rest.ok()) return rest.err();
    got += *rest;
  }
  // The view points into the worker's buffer and stays valid only until that worker reads its next
  // file.
  return FileText{std::move(language), std::string_view(buffer.data(), got)};
}

void languageAnalyzer::noteFindings(const std::string& path, std::string_view content) {
  // Runs on worker threads. URLs are found before locking, so the lock covers only the inserts.
  const std::vector<std::string> found = HostURLs(content);
  const bool test = isTestFile(path);
  if (found.empty() && !test) return;
  std::lock_guard<std::mutex> lock(mu_);
  // The set drops duplicates across files.
  urls_.insert(found.begin(), found.end());
  if (test) testFiles_.push_back(path);
}

// Both lists are cleared first, so after the call they hold only this walk's findings.
support::Result<std::string> languageAnalyzer::DetectPrimaryLanguage(const support::Context& ctx,
                                                                     const std::string& root) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    urls_.clear();
    testFiles_.clear();
  }
  const auto gitignore = ReadGitignore(root);
  if (!gitignore) deps_.logger.Debugf("no gitignore found, skipping %v", root + "/.gitignore");
  auto skip = [&](const Entry& e) { return WalkVerdict(e, gitignore, deps_.pruneCoveredFolders); };
  auto onFile = [&](const Entry& e, platform::TreeFile& file, std::string& buffer) -> support::Result<std::string> {
    auto text = readForLanguage(e, file, buffer);
    // A read error in one file ends nothing: it is logged, and the file counts for no language.
    if (!text.ok()) {
      deps_.logger.Debugf("error while reading filepath %s %v", e.path, text.err());
      return std::string();
    }
    // Only files that have a language are searched for URLs and tested for test status.
    if (!text->language.empty()) noteFindings(e.path, text->content);
    return std::move(text->language);
  };
  // Touched only by onResult, which runs on this thread, so it needs no lock.
  std::map<std::string, int> counts;
  auto onResult = [&](std::string language) -> support::error {
    // Counted under the language's own spelling, not the lower-cased form.
    if (!language.empty() && OneOf(kCountedLanguages, support::ToLower(language))) ++counts[language];
    return nullptr;
  };
  auto unreadable = [&](const std::string& path, const support::error& err) {
    deps_.logger.Debugf("passing over %s, which cannot be read: %v", path, err);
  };

  // A walk error or the context's error is returned. Files already processed keep their findings.
  QVX_TRY(WalkDir<std::string>(ctx, root, deps_.walk, skip, onFile, onResult, unreadable));
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Workers finish files in any order, so sorting puts the test files back into the walk's
    // depth-first order.
    std::sort(testFiles_.begin(), testFiles_.end(), WalkOrder);
  }
  if (counts.empty()) return analysis::ErrNoLanguage;
  return MostCounted(counts);
}

// Returned in the set's sorted order, not in the order the URLs were found.
std::vector<std::string> languageAnalyzer::GetDetectedURLs() {
  std::lock_guard<std::mutex> lock(mu_);
  return {urls_.begin(), urls_.end()};
}

std::vector<std::string> languageAnalyzer::GetTestFileList() {
  std::lock_guard<std::mutex> lock(mu_);
  return testFiles_;
}

// A separate serial walk that applies no ignore, vendor or skip rules and reads no file. It names
// languages by extension only.
support::Result<std::vector<analysis::LanguageStat>> languageAnalyzer::GetTopLanguages(const std::string& root) {
  auto rootFolder = platform::TreeFolder::Open(root);
  if (!rootFolder.ok()) return support::Errorf("walk error: %w", rootFolder.err());
  std::map<std::string, int> counts;
  int total = 0;
  std::vector<platform::TreeFolder> stack;
  stack.push_back(std::move(*rootFolder));
  bool first = true;
  while (!stack.empty()) {
    platform::TreeFolder folder = std::move(stack.back());
    stack.pop_back();
    auto entries = folder.List();
    if (!entries.ok()) {
      // Only a failure to list the root is an error. Later folders that cannot be listed are
      // logged and passed over.
      if (first) return support::Errorf("walk error: %w", entries.err());
      deps_.logger.Debugf("passing over %s, which cannot be read: %v", folder.path(), entries.err());
      continue;
    }
    first = false;
    for (const auto& e : *entries) {
      if (e.type == platform::EntryType::Directory) {
        auto sub = folder.OpenFolder(e.name);
        if (sub.ok()) {
          stack.push_back(std::move(*sub));
        } else {
          deps_.logger.Debugf("passing over %s, which cannot be read: %v", folder.path() + "/" + e.name, sub.err());
        }
        continue;
      }
      // Every non-folder entry counts toward the total, with or without a language, so the
      // percentages can add up to less than 100. For example, 3 .py files among 4 entries give
      // their language 75.
      ++total;
      std::string_view language = linguist::FirstLanguageByExtension(e.name);
      if (!language.empty()) ++counts[std::string(language)];
    }
  }
  std::vector<analysis::LanguageStat> stats;
  for (const auto& [language, count] : counts) {
    // total is at least 1 whenever counts has an entry, so the division never divides by zero.
    stats.push_back({language, static_cast<double>(count) / total * 100, count});
  }
  // Stable, so equal percentages keep the map's name order. After sorting, only the first 10 are
  // kept.
  std::stable_sort(stats.begin(), stats.end(), [](const analysis::LanguageStat& a, const analysis::LanguageStat& b) {
    return a.Percentage > b.Percentage;
  });
  if (stats.size() > 10) stats.resize(10);
  return stats;
}

}  // namespace quorvex::walk
