/*
 * Checks how the discovery runner reduces file paths to folders. Each path is split on '/' and
 * inserted into a tree of FileSystem nodes keyed by name, each node keeping a Level;
 * FindFirstLevelFolderPaths then collects folder paths from the root. In the cases shown, a node's
 * level is the shortest distance from it down to a file, and the folders returned are the first
 * ones met at level 1 on the way down.
 */
#include "discovery/testdiscoverer/folder_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvex::testdiscoverer {
namespace {

// Empty parts are kept: "./a" gives {".", "a"}, and a trailing '/' adds an empty last part.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t pos = path.find('/', start);
    parts.push_back(path.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}

// The folder reduction the discovery runner makes of a list of paths.
std::set<std::string> FirstLevelFolders(const std::vector<std::string>& paths) {
  FileSystem root;
  root.Name = ".";
  for (const auto& p : paths) {
    // Index 1 skips the leading ".", which stands for the root itself; the root's level ends up
    // one more than its nearest child's.
    const int level = BuildFileSystemTree(root.Childs, Split(p), 1);
    root.Level = std::min(root.Level, level + 1);
  }
  const auto found = FindFirstLevelFolderPaths(&root, {"."}, 1);
  // Returned as a set, so the order in which the search yields folders does not matter.
  return {found.begin(), found.end()};
}

TEST(FileSystemTree, FirstLevelFolders) {
  struct Case {
    std::vector<std::string> paths;
    std::set<std::string> want;
  };
  const std::vector<Case> cases = {
      {{"./a/b/f1", "./a/c/d/f2"}, {"./a/b", "./a/c/d"}},
      {{"./f3"}, {"."}},
      {{"./a/b/f1", "./a/f4"}, {"./a"}},
      {{"./a/f4", "./a/b/f1"}, {"./a"}},  // order of insertion does not matter
      {{"./x/y/z/f", "./x/y/z/g", "./w/f"}, {"./x/y/z", "./w"}},
      {{"./a/b/f1", "./f3"}, {"."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstLevelFolders(c.paths), c.want) << c.paths.front();
  }
}

TEST(FileSystemTree, LevelsAndEdges) {
  std::map<std::string, std::unique_ptr<FileSystem>> childs;
  // An index past the last part inserts nothing and returns -1.
  EXPECT_EQ(BuildFileSystemTree(childs, {".", "a"}, 2), -1);
  // For a/b/c, a is two steps above the file c, so the call returns 2 and the leaf c gets level 0.
  EXPECT_EQ(BuildFileSystemTree(childs, {".", "a", "b", "c"}, 1), 2);
  EXPECT_EQ(childs.at("a")->Level, 2);
  EXPECT_EQ(childs.at("a")->Name, "a");
  EXPECT_EQ(childs.at("a")->Childs.at("b")->Childs.at("c")->Level, 0);
  // A shorter path below the same node lowers its level; a longer one does not raise it.
  EXPECT_EQ(BuildFileSystemTree(childs, {".", "a", "d"}, 1), 1);
  EXPECT_EQ(BuildFileSystemTree(childs, {".", "a", "e", "f", "g"}, 1), 1);
  EXPECT_EQ(childs.at("a")->Childs.at("e")->Level, 2);
  EXPECT_TRUE(FindFirstLevelFolderPaths(nullptr, {"."}, 1).empty());
  FileSystem fresh;
  // The root in FirstLevelFolders starts from this value, so the first std::min takes the real
  // level.
  EXPECT_EQ(fresh.Level, 1000000007);
}

}  // namespace
}  // namespace quorvex::testdiscoverer
