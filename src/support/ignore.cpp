#include "support/ignore.h"

#include "support/glob.h"

namespace quorvex::support {

namespace {

// Drops trailing blanks unless a backslash escapes the last of them.
void TrimTrailingBlanks(std::string& line) {
  while (!line.empty() && line.back() == ' ') {
    size_t backslashes = 0;
    for (size_t i = line.size() - 1; i > 0 && line[i - 1] == '\\'; --i) ++backslashes;
    if (backslashes % 2 == 1) break;  // "\ " keeps its blank
    line.pop_back();
  }
}

}  // namespace

IgnoreRules IgnoreRules::Parse(std::string_view text) {
  IgnoreRules rules;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    TrimTrailingBlanks(line);
    if (line.empty()) continue;

    Pattern p;
    if (line[0] == '!') {
      p.negate = true;
      line.erase(0, 1);
    }
    if (!line.empty() && line.back() == '/') {
      p.dirOnly = true;
      line.pop_back();
    }
    if (line.empty()) continue;
    p.anchored = line.find('/') != std::string::npos;
    if (p.anchored && line[0] == '/') line.erase(0, 1);
    // "dir/**" matches what is inside the folder, not the folder itself.
    if (p.anchored && (line == "**" || line.ends_with("/**"))) line += "/*";
    p.valid = !line.empty() && ValidGlob(line, '/');
    p.glob = std::move(line);
    rules.patterns_.push_back(std::move(p));
  }
  return rules;
}

std::optional<bool> IgnoreRules::Decide(std::string_view path, bool isDir) const {
  if (path.empty()) return std::nullopt;
  std::string_view name = path;
  if (size_t slash = path.rfind('/'); slash != std::string_view::npos) name = path.substr(slash + 1);
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (!it->valid || (it->dirOnly && !isDir)) continue;
    auto matched = GlobMatch(it->glob, it->anchored ? path : name, '/');
    if (matched.ok() && *matched) return !it->negate;
  }
  return std::nullopt;
}

bool IgnoreRules::Ignored(std::string_view path, bool isDir) const {
  if (patterns_.empty()) return false;
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    if (Decide(path.substr(0, slash), true).value_or(false)) return true;
  }
  return Decide(path, isDir).value_or(false);
}

}  // namespace quorvex::support
