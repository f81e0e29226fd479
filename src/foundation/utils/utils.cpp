/*
 * Shared helpers built on std::filesystem and the platform layer: a folder tree built from path
 * lists and queried for its shallowest folders that hold a path end, readable byte counts and
 * random letter names, the text of dynamically typed values, file creation, deletion, existence
 * checks, extension search and glob matching, and the location of a managed executable. The two
 * tree functions work as a pair: BuildFileSystemTree is called once per path to fill the nodes and
 * their levels, and FindFirstLevelFolderPaths then reads those levels. RandSeq keeps one
 * mutex-guarded generator across calls; the other functions keep no state between calls.
 */
#include "foundation/utils/utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <system_error>
#include <typeinfo>

#include "foundation/global/global.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/context.h"
#include "support/format.h"
#include "support/glob.h"

namespace quorvex::utils {

namespace fs = std::filesystem;

// Recursion runs one element deeper per call, creating nodes on first sight and keeping each
// node's Level as the minimum over all paths inserted so far.
int BuildFileSystemTree(std::map<std::string, std::unique_ptr<FileSystem>>& childs,
                        const std::vector<std::string>& parts, int depth) {
  // Guards the direct call only: the recursive call below is made only while a next element
  // exists, so -1 never reaches the min.
  if (depth < 0 || static_cast<size_t>(depth) >= parts.size()) return -1;
  const std::string& element = parts[static_cast<size_t>(depth)];
  // operator[] inserts an empty slot for a new element, so a repeated path reuses the existing
  // nodes instead of duplicating them.
  auto& slot = childs[element];
  if (!slot) {
    slot = std::make_unique<FileSystem>();
    slot->Name = element;
  }
  int level = 0;
  // The last element of a path is a path end, so its level is 0 whatever was stored for it before.
  if (static_cast<size_t>(depth) + 1 < parts.size()) {
    const int below = BuildFileSystemTree(slot->Childs, parts, depth + 1);
    // Example: inserting {"a","b"} gives b level 0 and a min(0 + 1, kUnsetLevel) = 1; a later
    // {"a","c","d"} gives a min(2, 1) = 1, so the shorter path wins.
    level = std::min(below + 1, slot->Level);
  }
  slot->Level = level;
  return level;
}

std::vector<std::string> FindFirstLevelFolderPaths(const FileSystem* node, const std::vector<std::string>& prefix,
                                                   int depth) {
  std::vector<std::string> out;
  if (node == nullptr) return out;
  // A level-1 node is a folder with a path end directly inside it; the search stops here and does
  // not look further down this branch.
  if (node->Level == 1) {
    std::string joined;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (i > 0) joined += '/';
      joined += prefix[i];
    }
    out.push_back(std::move(joined));
    return out;
  }
  // Each child gets its own copy of the prefix with its element added; results come in the map's
  // key order.
  for (const auto& [element, child] : node->Childs) {
    std::vector<std::string> extended = prefix;
    extended.push_back(element);
    auto found = FindFirstLevelFolderPaths(child.get(), extended, depth + 1);
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return out;
}

// Example: 999 gives "999 B"; 1500 skips the loop and gives "1.50 kB"; 2,500,000 runs the loop
// once (div 1,000,000, exp 1) and gives "2.50 MB".
std::string ByteCountSI(int64_t bytes) {
  constexpr int64_t unit = 1000;
  // Negative counts are also below the unit and are printed as plain bytes.
  if (bytes < unit) return support::Sprintf("%d B", bytes);
  int64_t div = unit;
  int exp = 0;
  // Each pass moves one SI unit up; exp indexes the letters after k, so the largest int64 value
  // stops at E.
  for (int64_t n = bytes / unit; n >= unit; n /= unit) {
    div *= unit;
    ++exp;
  }
  return support::Sprintf("%.2f %cB", static_cast<double>(bytes) / static_cast<double>(div), "kMGTPE"[exp]);
}

std::string RandSeq(int n) {
  static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // One generator for the process, seeded once: reseeding from the clock on
  // every call would hand out equal names to calls in the same instant.
  static std::mutex mu;
  // Initialised once, on the first call, from std::random_device.
  static std::mt19937_64 generator{std::random_device{}()};
  std::string out;
  if (n <= 0) return out;
  out.reserve(static_cast<size_t>(n));
  std::uniform_int_distribution<size_t> pick(0, letters.size() - 1);
  // Only the shared generator needs the lock; the distribution is local to the call.
  std::lock_guard lock(mu);
  for (int i = 0; i < n; ++i) out += letters[pick(generator)];
  return out;
}

namespace {

// Fixed notation with no precision makes std::to_chars write the shortest digits that read back as
// the same value, never an exponent.
template <class F>
std::string ShortestDecimal(F value) {
  // Values with no decimal form keep the names other tools print for them.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed);
  // A value whose fixed form does not fit the buffer falls back to the general formatter.
  if (ec != std::errc()) return support::Sprintf("%v", static_cast<double>(value));
  return std::string(buf, end);
}

}  // namespace

// std::any_cast matches the exact stored type only, so unsigned, short or other integer types fall
// through to the error.
support::Result<std::string> ConvertInterfaceToString(const std::any& value) {
  if (!value.has_value()) return std::string();
  // A stored nullptr counts as no value, like an empty any.
  if (value.type() == typeid(std::nullptr_t)) return std::string();
  if (const auto* v = std::any_cast<std::string>(&value)) return *v;
  // A null C string gives "" rather than being read.
  if (const auto* v = std::any_cast<const char*>(&value)) return std::string(*v ? *v : "");
  if (const auto* v = std::any_cast<std::string_view>(&value)) return std::string(*v);
  if (const auto* v = std::any_cast<double>(&value)) return ShortestDecimal(*v);
  if (const auto* v = std::any_cast<float>(&value)) return ShortestDecimal(*v);
  if (const auto* v = std::any_cast<int>(&value)) return std::to_string(*v);
  if (const auto* v = std::any_cast<long>(&value)) return std::to_string(*v);
  if (const auto* v = std::any_cast<long long>(&value)) return std::to_string(*v);
  return support::New("Unsupported type");
}

support::error CreateAndWriteFile(const std::string& path, std::string_view content) {
  // The mode is a creation mode: an existing file keeps its own, so a file
  // kept private (credentials) is never opened up by being rewritten.
  std::error_code ec;
  // Checked before the open below, which would create the file and hide whether it was new; a link
  // counts as existing, even a broken one.
  const bool existed = fs::exists(fs::symlink_status(path, ec));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return support::Errorf("open %s: %s", path, std::generic_category().message(errno));
  // Only a new file gets 0644 (owner read/write, everyone else read), replacing whatever the
  // process umask gave it.
  if (!existed) {
    fs::permissions(path,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace, ec);
    if (ec) return support::Errorf("chmod %s: %s", path, ec.message());
  }
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // close() flushes, so write failures show up only in the stream state checked here.
  if (!out) return support::Errorf("write %s: %s", path, std::generic_category().message(errno));
  return nullptr;
}

// fs::status follows links, so a link to a file counts and a link to a folder does not.
bool FileExists(const std::string& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return false;
  return fs::exists(status) && !fs::is_directory(status);
}

support::error DeleteFile(const std::string& path) {
  // A missing path, a folder, or one that cannot be examined is not an error: the call does
  // nothing and succeeds.
  if (!FileExists(path)) return nullptr;
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return support::Errorf("remove %s: %s", path, ec.message());
  return nullptr;
}

namespace {

// The extension of the last element: from its last dot, the dot included.
std::string_view ExtOf(std::string_view path) {
  // Scans back from the end; a separator reached before any dot means the last element has no
  // extension. Example: "a/b.tar.gz" gives ".gz", "x.d/file" gives "".
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/' || c == static_cast<char>(fs::path::preferred_separator)) return {};
    // The dot is kept, so a leading dot counts too: ".bashrc" has extension ".bashrc".
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

// A walk in lexical order that does not follow links into folders; the first
// error ends it.
support::error Walk(const fs::path& path, std::string_view ext, std::vector<std::string>& out) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is tested as a link and never
  // entered.
  const auto status = fs::symlink_status(path, ec);
  if (ec) return support::Errorf("lstat %s: %s", path.string(), ec.message());
  const std::string text = path.string();
  // The entry is tested before its children, so a folder whose name has the extension is listed
  // ahead of its contents; an empty ext selects entries whose last element has no dot.
  if (ExtOf(text) == ext) out.push_back(text);
  if (!fs::is_directory(status)) return nullptr;

  std::vector<fs::path> children;
  fs::directory_iterator it(path, ec);
  if (ec) return support::Errorf("open %s: %s", text, ec.message());
  // increment(ec) stops the loop on an error instead of throwing; the error is reported after the
  // loop.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    children.push_back(it->path());
  }
  if (ec) return support::Errorf("readdir %s: %s", text, ec.message());
  // Sorting by name alone gives the same order whatever order the system lists entries in.
  std::sort(children.begin(), children.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  for (const auto& child : children) {
    if (auto err = Walk(child, ext, out)) return err;
  }
  return nullptr;
}

}  // namespace

support::Result<std::vector<std::string>> FindFilesWithExt(const std::string& root, std::string_view ext) {
  std::vector<std::string> out;
  // Partial results collected before an error are dropped.
  if (auto err = Walk(fs::path(root), ext, out)) return err;
  return out;
}

support::Result<bool> Exists(const std::string& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // Tested before ec because fs::status also sets ec for a path that is not there; only other
  // failures are errors.
  if (status.type() == fs::file_type::not_found) return false;
  if (ec) return support::Errorf("stat %s: %s", path, ec.message());
  return true;
}

bool IsGlobMatch(std::string_view path, const std::vector<std::string>& patterns, lumber::Logger*) {
  if (patterns.empty()) return true;
  const char separator = static_cast<char>(fs::path::preferred_separator);
  for (const auto& pattern : patterns) {
    // A pattern that fails to parse gives a non-ok result and is skipped like a non-match.
    auto matched = support::GlobMatch(pattern, path, separator);
    if (matched.ok() && *matched) return true;
  }
  return false;
}

std::string GetDependencyBinaryPath(const std::string& targetDirectory, std::string_view name) {
  // Built before the mode check because it is the answer on every path but the successful docker
  // probe.
  const std::string workPath = (fs::path(targetDirectory) / std::string(global::WorkDirName) / std::string(name)).string();
  const auto dockerMode = platform::GetEnv("CLI_DOCKER_MODE");
  // Docker mode is on only for the exact value "true".
  if (dockerMode && *dockerMode == "true") {
    platform::ProcessSpec spec;
    spec.argv = {std::string(name), "--version"};
    auto run = platform::RunProcess(spec, support::Context::Background());
    // A probe that cannot start or exits non-zero falls back to the work-folder path, without the
    // executable suffix.
    if (!run.ok() || run->exitCode != 0) return workPath;
    return platform::ExecutableName(name);
  }
  // Outside docker mode the work-folder path always gets the platform's executable suffix.
  return platform::ExecutableName(workPath);
}

}  // namespace quorvex::utils
