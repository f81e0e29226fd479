#include "support/ignore.h"

#include "support/wildmatch.h"

namespace quorvex::support {

namespace {

// Drops trailing blanks unless a backslash escapes the last of them.
void TrimTrailingBlanks(std::string& line) {
  size_t keep = std::string::npos;  // where the run of trailing blanks starts
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (keep == std::string::npos) keep = i;
    } else if (line[i] == '\\') {
      if (++i == line.size()) return;
      keep = std::string::npos;
    } else {
      keep = std::string::npos;
    }
  }
  if (keep != std::string::npos) line.erase(keep);
}

size_t LiteralLength(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && !IsWildSpecial(text[n])) ++n;
  return n;
}

}  // namespace

IgnoreRules IgnoreRules::Parse(std::string_view text) {
  IgnoreRules rules;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line.back() == '\r') line.pop_back();
    // A pattern ends at a NUL byte, which no name holds.
    if (size_t nul = line.find('\0'); nul != std::string::npos) line.erase(nul);
    TrimTrailingBlanks(line);

    Pattern p;
    if (!line.empty() && line[0] == '!') {
      p.negate = true;
      line.erase(0, 1);
    }
    if (!line.empty() && line.back() == '/') {
      p.dirOnly = true;
      line.pop_back();
    }
    p.anchored = line.find('/') != std::string::npos;
    if (p.anchored && line[0] == '/') line.erase(0, 1);
    if (line.empty()) continue;  // matches no name
    p.literalLen = LiteralLength(line);
    p.text = std::move(line);
    rules.patterns_.push_back(std::move(p));
  }
  return rules;
}

bool IgnoreRules::Matches(const Pattern& p, std::string_view path, std::string_view name) {
  std::string_view pattern = p.text;
  std::string_view subject = p.anchored ? path : name;
  if (p.literalLen == pattern.size()) return subject == pattern;
  // The literal head is compared first and the rest matched on its own, so a
  // "**" right after it counts as leading, as it does for git.
  if (!subject.starts_with(pattern.substr(0, p.literalLen))) return false;
  pattern.remove_prefix(p.literalLen);
  subject.remove_prefix(p.literalLen);
  return WildMatch(pattern, subject, p.anchored);
}

std::optional<bool> IgnoreRules::Decide(std::string_view path, bool isDir) const {
  if (path.empty()) return std::nullopt;
  std::string_view name = path;
  if (size_t slash = path.rfind('/'); slash != std::string_view::npos) name = path.substr(slash + 1);
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->dirOnly && !isDir) continue;
    if (Matches(*it, path, name)) return !it->negate;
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
