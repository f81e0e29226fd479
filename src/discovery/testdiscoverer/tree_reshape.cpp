/*
 * Cleans the engine's discovery tree and sorts its top-level nodes into the four document lists.
 * Clean rebuilds request IDs as paths and prunes the tree in one recursive pass. Parse then looks
 * at each cleaned top-level node. A tree with a suite node gives up to three pruned copies, one
 * per wanted node type. A tree with no suite node and no suite names in its leaves gives its
 * children whole as files.
 */
#include <algorithm>

#include "discovery/testdiscoverer/tree.h"

namespace quorvex::testdiscoverer {
namespace {

bool IsKeptType(std::string_view type) {
  return type == kTestFunction || type == kSuite || type == kSuiteClass || type == kSuiteMethod ||
         type == kSuitePackage;
}

bool HasChildren(const TreeNode& node) {
  return node.Children && !node.Children->empty();
}

// An emptied list is written as null, as the engine's own leaves are.
std::optional<std::vector<TreeNode>> NullWhenEmpty(std::vector<TreeNode> nodes) {
  if (nodes.empty()) return std::nullopt;
  return nodes;
}

std::vector<TreeNode> CleanList(std::vector<TreeNode> nodes, const std::string& parentID) {
  std::vector<TreeNode> kept;
  for (TreeNode& node : nodes) {
    // At the top `parentID` is empty, so top-level IDs stay as they are. Below that, IDs "a", "b"
    // and "c" become "a", "a/b" and "a/b/c". A top-level node with an empty ID passes "" down, so
    // its children keep their own IDs.
    if (!parentID.empty()) node.RequestID = parentID + "/" + node.RequestID;
    // Children are cleaned before the keep test, so a folder whose descendants were all dropped is
    // dropped too.
    if (node.Children) node.Children = NullWhenEmpty(CleanList(std::move(*node.Children), node.RequestID));
    if (IsKeptType(node.Type) || HasChildren(node)) kept.push_back(std::move(node));
  }
  return kept;
}

bool ContainsSuite(const TreeNode& node) {
  if (node.Type == kSuite) return true;
  // Only the node type is matched; a node that merely lists suites in Suites does not count.
  return HasChildren(node) && std::ranges::any_of(*node.Children, ContainsSuite);
}

bool HasSuitesInLeaves(const TreeNode& node) {
  if (!HasChildren(node)) return !node.Suites.empty();
  return std::ranges::any_of(*node.Children, HasSuitesInLeaves);
}

bool ShouldAddToFiles(const TreeNode& node) {
  return !ContainsSuite(node) && !HasSuitesInLeaves(node);
}

// The subtree pruned to the paths that lead to nodes of `type`; a matching
// node keeps only those of its children that match or lead to a match.
std::optional<TreeNode> Extract(const TreeNode& node, std::string_view type) {
  std::vector<TreeNode> kept;
  if (node.Children) {
    for (const TreeNode& child : *node.Children) {
      if (auto found = Extract(child, type)) kept.push_back(std::move(*found));
    }
  }
  // Children are searched first. A node of the wanted type with no matching descendants comes back
  // with null children.
  if (node.Type != type && kept.empty()) return std::nullopt;
  TreeNode copy;
  copy.File = node.File;
  copy.RequestID = node.RequestID;
  copy.Name = node.Name;
  copy.Annotations = node.Annotations;
  copy.Type = node.Type;
  copy.TestFramework = node.TestFramework;
  copy.Suites = node.Suites;
  copy.Enabled = node.Enabled;
  copy.Runnable = node.Runnable;
  copy.RunsOn = node.RunsOn;
  copy.Children = NullWhenEmpty(std::move(kept));
  return copy;
}

void Append(std::optional<std::vector<TreeNode>>& list, TreeNode node) {
  // The list stays null until its first entry, which is how Document writes a list with no
  // entries.
  if (!list) list.emplace();
  list->push_back(std::move(node));
}

void ProcessNode(const TreeNode& node, DocumentLists& lists) {
  if (ContainsSuite(node)) {
    if (auto tree = Extract(node, kTestFunction)) Append(lists.suites, std::move(*tree));
    if (auto tree = Extract(node, kSuiteClass)) Append(lists.classes, std::move(*tree));
    if (auto tree = Extract(node, kSuiteMethod)) Append(lists.methods, std::move(*tree));
    return;
  }
  // Leaves that name suites without a suite node above them belong to no list.
  if (!ShouldAddToFiles(node) || !node.Children) return;
  // Each child goes in unpruned, with all its descendants. A top-level node without children adds
  // nothing.
  for (const TreeNode& child : *node.Children) Append(lists.files, child);
}

}  // namespace

void Clean(DiscoverResultV3& nodes) {
  nodes = CleanList(std::move(nodes), "");
}

void Parse(const DiscoverResultV3& nodes, DocumentLists& lists) {
  for (const TreeNode& node : nodes) ProcessNode(node, lists);
}

DiscoveryRespV3 Document(DocumentLists lists) {
  return {{{"suites", std::move(lists.suites)}},
          {{"classes", std::move(lists.classes)}},
          {{"methods", std::move(lists.methods)}},
          {{"files", std::move(lists.files)}}};
}

}  // namespace quorvex::testdiscoverer
