#include "support/dotenv.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "support/format.h"
#include "support/utf8_path.h"

namespace quorvex::support {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

bool IsKeyChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
}

class DotenvParser {
 public:
  explicit DotenvParser(std::string_view text) : text_(text) {}

  // With `problems`, a line that does not parse is named there and skipped,
  // and reading goes on at the next line; without, it ends the reading.
  Result<std::vector<DotenvEntry>> Run(std::vector<std::string>* problems = nullptr) {
    std::vector<DotenvEntry> entries;
    while (pos_ < text_.size()) {
      const size_t entryPos = pos_;
      const size_t entryLine = line_;
      auto entry = Entry();
      if (entry.ok()) {
        if (entry->has_value()) entries.push_back(std::move(**entry));
        continue;
      }
      if (!problems) return entry.err();
      problems->push_back(entry.err().Error());
      pos_ = entryPos;
      line_ = entryLine;
      SkipToLineEnd();
      NextLine();
    }
    return entries;
  }

 private:
  // One entry, or nothing for a blank or comment line; the reading position
  // ends past the entry's last line.
  Result<std::optional<DotenvEntry>> Entry() {
    SkipBlanks();
    if (AtLineEnd()) {
      NextLine();
      return std::optional<DotenvEntry>();
    }
    if (text_[pos_] == '#') {
      SkipToLineEnd();
      NextLine();
      return std::optional<DotenvEntry>();
    }
    const size_t lineStart = line_;
    if (text_.substr(pos_).starts_with("export") && pos_ + 6 < text_.size() && IsBlank(text_[pos_ + 6])) {
      pos_ += 6;
      SkipBlanks();
    }
    std::string key;
    while (pos_ < text_.size() && IsKeyChar(text_[pos_])) key += text_[pos_++];
    SkipBlanks();
    if (key.empty() || pos_ >= text_.size() || text_[pos_] != '=') {
      return Errorf("dotenv line %d: expected KEY=VALUE", static_cast<int>(lineStart));
    }
    ++pos_;
    SkipBlanks();
    QVX_TRY_ASSIGN(auto value, ReadValue());
    NextLine();
    return std::optional<DotenvEntry>(DotenvEntry{std::move(key), std::move(value)});
  }

  bool AtLineEnd() const { return pos_ >= text_.size() || text_[pos_] == '\n'; }
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  void SkipToLineEnd() {
    while (!AtLineEnd()) ++pos_;
  }
  void NextLine() {
    if (pos_ < text_.size() && text_[pos_] == '\n') {
      ++pos_;
      ++line_;
    }
  }

  // After a closing quote only blanks and a comment may follow.
  error FinishQuotedLine(size_t startLine) {
    SkipBlanks();
    if (!AtLineEnd() && text_[pos_] != '#') {
      return Errorf("dotenv line %d: unexpected text after the closing quote", static_cast<int>(startLine));
    }
    SkipToLineEnd();
    return nullptr;
  }

  Result<std::string> ReadValue() {
    const size_t startLine = line_;
    std::string value;
    if (pos_ < text_.size() && (text_[pos_] == '"' || text_[pos_] == '\'')) {
      const char quote = text_[pos_++];
      while (true) {
        if (pos_ >= text_.size()) {
          return Errorf("dotenv line %d: missing closing quote", static_cast<int>(startLine));
        }
        char c = text_[pos_++];
        if (c == quote) break;
        if (c == '\n') ++line_;
        if (quote == '"' && c == '\\' && pos_ < text_.size()) {
          char e = text_[pos_++];
          switch (e) {
            case 'n': value += '\n'; break;
            case 'r': value += '\r'; break;
            case 't': value += '\t'; break;
            default: value += e; break;  // \" \\ \$ and any other escaped character
          }
          continue;
        }
        value += c;
      }
      QVX_TRY(FinishQuotedLine(startLine));
      return value;
    }
    // Unquoted: up to the end of the line or a comment that follows a blank
    // inside the value; a value may itself start with "#" (access keys may).
    while (!AtLineEnd()) {
      char c = text_[pos_];
      if (c == '#' && !value.empty() && IsBlank(value.back())) break;
      value += c;
      ++pos_;
    }
    SkipToLineEnd();
    while (!value.empty() && IsBlank(value.back())) value.pop_back();
    return value;
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
};

}  // namespace

Result<std::vector<DotenvEntry>> ParseDotenv(std::string_view text) {
  return DotenvParser(text).Run();
}

DotenvLines ParseDotenvLines(std::string_view text) {
  DotenvLines out;
  out.entries = *DotenvParser(text).Run(&out.problems);
  return out;
}

Result<std::vector<DotenvEntry>> ReadDotenvFile(const std::string& path) {
  // Only a regular file of a plausible size is read: a folder would read as
  // an empty file and a pipe or a device could block or never end.
  std::error_code ec;
  const auto status = std::filesystem::status(support::Utf8Path(path), ec);
  if (ec) return Errorf("open %s: %s", path, ec.message());
  if (!std::filesystem::is_regular_file(status)) return Errorf("read %s: not a regular file", path);
  const auto size = std::filesystem::file_size(support::Utf8Path(path), ec);
  if (ec) return Errorf("open %s: %s", path, ec.message());
  if (size > kMaxDotenvFileBytes) {
    return Errorf("read %s: larger than %d bytes", path, static_cast<int64_t>(kMaxDotenvFileBytes));
  }
  std::ifstream in(support::Utf8Path(path), std::ios::binary);
  if (!in) return Errorf("open %s: cannot read the file", path);
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return Errorf("read %s: cannot read the file", path);
  auto entries = ParseDotenv(buf.str());
  if (!entries.ok()) return Errorf("%s: %w", path, entries.err());
  return entries;
}

}  // namespace quorvex::support
