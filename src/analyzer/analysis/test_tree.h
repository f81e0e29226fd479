// The tree of a project's test files: folders shared by several files are
// one node, and children keep the order in which they were first met.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quorvex::analysis {

class Node {
 public:
  explicit Node(std::string value) : Value(std::move(value)) {}

  std::string Value;  // the node's full path

  // Takes the child, sets its parent and appends it; returns it.
  Node& AddChild(std::unique_ptr<Node> child);
  // Null when out of range.
  const Node* GetChild(size_t index) const;
  size_t GetChildCount() const { return children_.size(); }
  const Node* GetParent() const { return parent_; }

 private:
  const Node* parent_ = nullptr;
  std::vector<std::unique_ptr<Node>> children_;
};

class Tree {
 public:
  explicit Tree(std::string root) : Root(std::make_unique<Node>(std::move(root))) {}

  std::unique_ptr<Node> Root;
};

// The tree of `paths` ("/" between elements) below `root`; each node's value
// is the root joined with the path elements down to it, cleaned.
Tree GetTestFileTree(const std::string& root, const std::vector<std::string>& paths);

}  // namespace quorvex::analysis
