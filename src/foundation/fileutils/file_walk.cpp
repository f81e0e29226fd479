/*
 * Tests whether a path exists, and collects every path under a root whose extension matches. Walk
 * goes depth first and visits the children of each folder sorted by file name. It stats links as
 * links, so it never enters a linked folder. Its first error ends the whole search, and
 * FindFilesWithExt then returns that error instead of a partial list.
 */
#include "foundation/fileutils/fileutils.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/format.h"
#include "support/utf8_path.h"

namespace quorvex::fileutils {

namespace fs = std::filesystem;

bool FileExists(const std::string& path) {
  std::error_code ec;
  const auto status = fs::status(support::Utf8Path(path), ec);
  if (ec) return false;
  // A missing path or a broken link gives false. A link to a file counts, because status follows
  // links.
  return fs::exists(status) && !fs::is_directory(status);
}

namespace {

// The extension of the last element: from its last dot, the dot included.
std::string_view ExtOf(std::string_view path) {
  // Scans backwards and stops at a separator: "a/b.tar.gz" gives ".gz", and "a.d/file" gives an
  // empty view.
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/' || c == static_cast<char>(fs::path::preferred_separator)) return {};
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

// A walk in lexical order that does not follow links into folders; the first
// error ends it.
support::error Walk(const fs::path& path, std::string_view ext, std::vector<std::string>& out) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) return support::Errorf("lstat %s: %s", path.string(), ec.message());
  const std::string text = path.string();
  // The path is tested before any descent, so a folder named with the extension is collected too.
  // An empty ext collects every path whose last element has no dot.
  if (ExtOf(text) == ext) out.push_back(text);
  if (!fs::is_directory(status)) return nullptr;

  std::vector<fs::path> children;
  fs::directory_iterator it(path, ec);
  if (ec) return support::Errorf("open %s: %s", text, ec.message());
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    children.push_back(it->path());
  }
  if (ec) return support::Errorf("readdir %s: %s", text, ec.message());
  // The children are sorted by file name, so the output order does not depend on the directory's
  // own order.
  std::sort(children.begin(), children.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  for (const auto& child : children) {
    QVX_TRY(Walk(child, ext, out));
  }
  return nullptr;
}

}  // namespace

support::Result<std::vector<std::string>> FindFilesWithExt(const std::string& root, std::string_view ext) {
  std::vector<std::string> out;
  QVX_TRY(Walk(support::Utf8Path(root), ext, out));
  return out;
}

}  // namespace quorvex::fileutils
