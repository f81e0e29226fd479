// Test helpers for the log file: a private folder and gzip decompression;
// whole-file reads and folder listings come with common/written_text.h.
#pragma once

#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/written_text.h"

namespace quorvex::testing {

// Creates a fresh folder under the system temp directory that is removed with all its contents
// when the object goes; copying is deleted so only one owner removes it.
class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvx-lumber-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so tmpl then holds the created name; if it fails,
    // path_ stays empty and the destructor removes nothing.
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Returns an empty string when the file cannot be opened, and stops at the first read that returns
// zero or an error, keeping what was read so far.
inline std::string Gunzip(const std::filesystem::path& path) {
  std::string out;
  gzFile gz = ::gzopen(path.c_str(), "rb");
  if (gz == nullptr) return out;
  char buf[65536];
  int n;
  while ((n = ::gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::gzclose(gz);
  return out;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each newline and adds no empty last line: "a\nb\n" gives {"a", "b"}.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace quorvex::testing
