// Small shared operations on paths, files, values and ports.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/result.h"

namespace quorvex::config {
struct Config;
}
namespace quorvex::execute {
class ProgramRunner;
}
namespace quorvex::lumber {
class Logger;
}
namespace quorvex::support {
class Context;
}

namespace quorvex::utils {

// ---- folder tree of a path list ------------------------------------------------

// A node of the folder tree built from a list of paths.
struct FileSystem {
  // Larger than any depth: a node no path has ended below yet.
  static constexpr int kUnsetLevel = 1000000007;

  std::map<std::string, std::unique_ptr<FileSystem>> Childs;
  // Distance from this node down to the nearest path end below it; 0 for the
  // last element of a path.
  int Level = kUnsetLevel;
  std::string Name;
};

// Inserts one path, split into elements, from `depth` on below `childs`;
// returns the level of the node for the element at `depth`, or -1 when depth
// is at or past the end.
int BuildFileSystemTree(std::map<std::string, std::unique_ptr<FileSystem>>& childs,
                        const std::vector<std::string>& parts, int depth);

// The shallowest folders that directly hold a path end, each written as its
// elements joined with "/", starting from `prefix` for `node`. Nothing for no
// node. `depth` is passed on and not otherwise used.
std::vector<std::string> FindFirstLevelFolderPaths(const FileSystem* node, const std::vector<std::string>& prefix,
                                                   int depth);

// ---- values ------------------------------------------------------------------------

// A byte count for people, in SI units (powers of 1000).
std::string ByteCountSI(int64_t bytes);

// n letters drawn uniformly from a-z and A-Z. The generator is seeded once
// per process from a non-deterministic source, so calls in quick succession
// still differ.
std::string RandSeq(int n);

// (found, index of the first element equal to the value); (false, -1) when
// none is, or when the second argument is not a list.
template <class T, class U>
std::pair<bool, int> InArray(const T& value, const std::vector<U>& list) {
  if constexpr (requires { value == list.front(); }) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (value == list[i]) return {true, static_cast<int>(i)};
    }
  }
  return {false, -1};
}
template <class T, class L>
std::pair<bool, int> InArray(const T&, const L&) {
  return {false, -1};
}

// The text of a value: nothing gives ""; a text as it is; a floating-point
// number in plain decimal with the fewest digits that read back the same; a
// whole number (int, long, long long) in decimal. Anything else is an error.
support::Result<std::string> ConvertInterfaceToString(const std::any& value);

// ---- files ---------------------------------------------------------------------------

// Creates or empties the file and writes `content`. A new file gets mode 0644;
// an existing one keeps its mode.
support::error CreateAndWriteFile(const std::string& path, std::string_view content);

// Removes the path when FileExists says so; otherwise does nothing.
support::error DeleteFile(const std::string& path);

// True when the path exists and is not a folder (false when it cannot be
// examined).
bool FileExists(const std::string& path);

// Every entry below `root` (folders included, root itself too), in lexical
// walk order, whose name's extension (from the last dot of the last element,
// the dot included) equals `ext` exactly. A walk error ends the walk and is
// returned alone.
support::Result<std::vector<std::string>> FindFilesWithExt(const std::string& root, std::string_view ext);

// (exists, error) by the target of the path (links followed).
support::Result<bool> Exists(const std::string& path);

// True when `patterns` is empty or any of them matches `path` (glob with "**",
// the system's path separator). A malformed pattern matches nothing. The
// logger is not used.
bool IsGlobMatch(std::string_view path, const std::vector<std::string>& patterns, lumber::Logger* logger = nullptr);

// ---- ports -------------------------------------------------------------------------------

// Asks the system for n free TCP ports on the loopback host, one at a time.
// On the first failure logs it as a coded error and returns the ports found
// so far with the cause. The ports are released at once: another process may
// take one before the caller binds it.
struct FreePorts {
  std::vector<int> ports;
  support::error err;
};
FreePorts GetFreePorts(int n, lumber::Logger& logger);

// ---- managed executables -----------------------------------------------------------

// The path of a managed executable: in the work folder of the target
// directory, with the platform's executable suffix. In docker mode the
// program of that name on the search path is used when it answers for its
// version (asked through `runner`, bounded by `ctx` and the probe's time
// limit); otherwise the work-folder path without suffix. Never fails; a
// target-directory error leaves the path relative.
std::string GetDependencyBinaryPath(const support::Context& ctx, execute::ProgramRunner& runner,
                                    const config::Config& cfg, std::string_view name);
// The same from an already known target directory.
std::string GetDependencyBinaryPath(const support::Context& ctx, execute::ProgramRunner& runner,
                                    const std::string& targetDirectory, std::string_view name);

}  // namespace quorvex::utils
