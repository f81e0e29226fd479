/*
 * Gathers paths and names for the frameworks that discover by walking the project tree or by
 * listing files. WalkLexically visits a tree depth first in name order. Both CitsTestNames (file
 * names without extension) and FindByExtension (paths with one extension) are built on it.
 * NormaliseProvar turns printed file lines into "./"-relative paths with forward slashes. It then
 * either reduces them to first-level folders or pairs each one with every configured browser.
 */
#include "discovery/testdiscoverer/walks.h"

#include <algorithm>
#include <map>
#include <memory>

#include "foundation/lumber/logger.h"
#include "discovery/testdiscoverer/folder_tree.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::testdiscoverer {
namespace {

namespace fs = std::filesystem;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

std::string TrimCarriageReturns(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && text[begin] == '\r') ++begin;
  while (end > begin && text[end - 1] == '\r') --end;
  return std::string(text.substr(begin, end - begin));
}

// Paths written on this system may also use its own separator; on Windows
// that is the backslash itself.
constexpr char kNativeSeparator = static_cast<char>(fs::path::preferred_separator);

std::string NormaliseProvarLine(std::string_view raw, const std::string& cwd) {
  std::string line = TrimCarriageReturns(support::Trim(raw));
  // The prefix is removed only when a separator follows it. With cwd "C:\proj",
  // "C:\proj\tests\a.testcase" becomes "tests\a.testcase", then ".\tests\a.testcase", then
  // "./tests/a.testcase". "C:\project2\x" keeps its prefix.
  if (!cwd.empty() && line.size() > cwd.size() && StartsWith(line, cwd) &&
      (line[cwd.size()] == '\\' || line[cwd.size()] == kNativeSeparator)) {
    line.erase(0, cwd.size() + 1);
  }
  if (!line.empty() && !StartsWith(line, ".\\") && !StartsWith(line, std::string(".") + kNativeSeparator)) {
    line.insert(0, ".\\");
  }
  std::replace(line.begin(), line.end(), '\\', '/');
  return line;
}

std::vector<std::string> FirstLevelFolders(const std::vector<std::string>& lines) {
  FileSystem root;
  root.Name = ".";
  for (const auto& line : lines) {
    const int level = BuildFileSystemTree(root.Childs, support::Split(line, '/'), 1);
    root.Level = std::min(root.Level, level + 1);
  }
  return FindFirstLevelFolderPaths(&root, {"."}, 1);
}

}  // namespace

support::error WalkLexically(const fs::path& root, const std::function<void(const fs::path&, bool)>& visit) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is visited as a non-folder and
  // never entered.
  const fs::file_status status = fs::symlink_status(root, ec);
  if (ec) return support::Errorf("lstat %s: %s", root.string(), ec.message());
  const bool isDir = fs::is_directory(status);
  visit(root, isDir);
  if (!isDir) return nullptr;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(root / it->path().filename());
  }
  if (ec) return support::Errorf("open %s: %s", root.string(), ec.message());
  // Names are compared as byte strings, so "B" sorts before "a" whatever order the directory
  // listing gave.
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  for (const auto& entry : entries) {
    QVX_TRY(WalkLexically(entry, visit));
  }
  return nullptr;
}

std::string Extension(const fs::path& path) {
  const std::string name = path.filename().string();
  // The last dot decides: "a.tar.gz" gives ".gz", "README" gives "" and ".env" gives the whole
  // name ".env".
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

Walked CitsTestNames(const fs::path& root) {
  Walked walked;
  walked.err = WalkLexically(root, [&](const fs::path& path, bool isDir) {
    if (isDir) return;
    const std::string name = path.filename().string();
    // Directories are skipped, and a file such as ".env" yields an empty name.
    walked.names.push_back(name.substr(0, name.size() - Extension(path).size()));
  });
  return walked;
}

std::vector<std::string> FindByExtension(const std::string& folder, std::string_view ext, lumber::Logger& logger) {
  std::vector<std::string> found;
  // Paths as "tests/a.testcase": the folder without its "./".
  support::error err = WalkLexically(support::Utf8Path(folder).lexically_normal(), [&](const fs::path& path, bool) {
    // `ext` is compared with its dot and case as given, so ".testcase" does not match
    // "a.TESTCASE".
    if (Extension(path) == ext) found.push_back(path.generic_string());
  });
  // A walk error is only logged; the paths found before it are still returned.
  if (err) {
    logger.Errorf("error occurred while walking dir , %v", err);
    logger.Errorf("error occurred while calling walkDir for path %s , and ext %s , %v", folder, ext, err);
  }
  return found;
}

std::vector<std::string> NormaliseProvar(std::string_view text, const std::string& cwd,
                                         const models::Framework& framework) {
  std::vector<std::string> lines;
  for (const auto& raw : support::Split(text, '\n')) {
    std::string line = NormaliseProvarLine(raw, cwd);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  // With discovery level "folder", the lines become folder paths and no browsers are added.
  if (framework.AdditionalArgs && framework.AdditionalArgs->DiscoveryLevel == "folder") return FirstLevelFolders(lines);
  return AddBrowsers(lines, framework);
}

std::vector<std::string> AddBrowsers(const std::vector<std::string>& items, const models::Framework& framework) {
  if (!framework.AdditionalArgs || framework.AdditionalArgs->Browsers.empty()) return items;
  std::vector<std::string> out;
  for (const auto& item : items) {
    for (const auto& browser : framework.AdditionalArgs->Browsers) {
      // Items come first. Items a and b with browsers chrome 1 and firefox 2 give "a
      // browserConfig=chrome-1" and "a browserConfig=firefox-2", then the same two for b.
      out.push_back(support::Sprintf("%s browserConfig=%s-%s", item, browser.Name, browser.Version));
    }
  }
  return out;
}

}  // namespace quorvex::testdiscoverer
