/*
 * Builds a folder tree from split paths, with each node recording its distance to the nearest path
 * end below it. It then walks the tree down to the shallowest nodes whose level is 1.
 */
#include "discovery/testdiscoverer/folder_tree.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::testdiscoverer {

int BuildFileSystemTree(std::map<std::string, std::unique_ptr<FileSystem>>& childs,
                        const std::vector<std::string>& parts, int depth) {
  if (depth < 0 || static_cast<size_t>(depth) >= parts.size()) return -1;
  const std::string& element = parts[static_cast<size_t>(depth)];
  auto& slot = childs[element];
  if (!slot) {
    slot = std::make_unique<FileSystem>();
    slot->Name = element;
  }
  int level = 0;
  if (static_cast<size_t>(depth) + 1 < parts.size()) {
    const int below = BuildFileSystemTree(slot->Childs, parts, depth + 1);
    // Keeps the smaller of the new distance and any earlier one. After ["a","b","c"] node a has
    // level 2; adding ["a","d"] lowers it to 1.
    level = std::min(below + 1, slot->Level);
  }
  slot->Level = level;
  return level;
}

std::vector<std::string> FindFirstLevelFolderPaths(const FileSystem* node, const std::vector<std::string>& prefix,
                                                   int depth) {
  std::vector<std::string> out;
  if (node == nullptr) return out;
  // A level-1 node is reported and not descended into, so folders nested inside it are never
  // listed; children are visited in map order, which is name order.
  if (node->Level == 1) {
    std::string joined;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (i > 0) joined += '/';
      joined += prefix[i];
    }
    out.push_back(std::move(joined));
    return out;
  }
  for (const auto& [element, child] : node->Childs) {
    std::vector<std::string> extended = prefix;
    extended.push_back(element);
    auto found = FindFirstLevelFolderPaths(child.get(), extended, depth + 1);
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return out;
}

}  // namespace quorvex::testdiscoverer
