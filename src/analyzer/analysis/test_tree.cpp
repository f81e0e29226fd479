/*
 * Builds the test-file tree from relative paths separated by "/". A node is reused whenever the
 * same cleaned full path was already created.
 */
#include "analyzer/analysis/test_tree.h"
#include "support/strings.h"
#include "support/utf8_path.h"

#include <filesystem>
#include <map>

namespace quorvex::analysis {

Node& Node::AddChild(std::unique_ptr<Node> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

const Node* Node::GetChild(size_t index) const {
  return index < children_.size() ? children_[index].get() : nullptr;
}

Tree GetTestFileTree(const std::string& root, const std::vector<std::string>& paths) {
  Tree tree(root);
  std::map<std::string, Node*> index{{root, tree.Root.get()}};
  for (const auto& path : paths) {
    Node* current = tree.Root.get();
    for (const std::string& element : support::Split(path, '/')) {
      // Skips the empty elements left by leading, doubled or trailing slashes.
      if (element.empty()) continue;
      std::string full = (support::Utf8Path(current->Value) / support::Utf8Path(element)).lexically_normal().string();
      auto it = index.find(full);
      if (it != index.end()) {
        current = it->second;
        continue;
      }
      Node& child = current->AddChild(std::make_unique<Node>(full));
      index.emplace(full, &child);
      current = &child;
    }
  }
  return tree;
}

}  // namespace quorvex::analysis
