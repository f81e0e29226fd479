// The folder tree of a list of paths, and the shallowest folders that hold a
// path end: the folders the discovery runner is pointed at.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::testdiscoverer {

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

}  // namespace quorvex::testdiscoverer
