#include "analyzer/pom/exclusions.h"

#include <algorithm>

namespace quorvex::pom {

// A node of a balanced search tree that is never changed once made: adding
// a pattern makes new nodes along one path and shares every other.
struct Exclusions::Node {
  std::string pattern;
  int height = 1;
  std::shared_ptr<const Node> left, right;
};

namespace {

using Tree = std::shared_ptr<const Exclusions::Node>;

int Height(const Tree& tree) {
  return tree ? tree->height : 0;
}

Tree Make(const std::string& pattern, Tree left, Tree right) {
  const int height = 1 + std::max(Height(left), Height(right));
  return std::make_shared<const Exclusions::Node>(
      Exclusions::Node{.pattern = pattern, .height = height, .left = std::move(left), .right = std::move(right)});
}

// A node of `pattern` over two trees whose heights differ by at most two,
// rotated so that they differ by at most one.
Tree Balance(const std::string& pattern, Tree left, Tree right) {
  if (Height(left) > Height(right) + 1) {
    if (Height(left->left) >= Height(left->right)) {
      return Make(left->pattern, left->left, Make(pattern, left->right, std::move(right)));
    }
    const auto& middle = *left->right;
    return Make(middle.pattern, Make(left->pattern, left->left, middle.left),
                Make(pattern, middle.right, std::move(right)));
  }
  if (Height(right) > Height(left) + 1) {
    if (Height(right->right) >= Height(right->left)) {
      return Make(right->pattern, Make(pattern, std::move(left), right->left), right->right);
    }
    const auto& middle = *right->left;
    return Make(middle.pattern, Make(pattern, std::move(left), middle.left),
                Make(right->pattern, middle.right, right->right));
  }
  return Make(pattern, std::move(left), std::move(right));
}

Tree Insert(const Tree& tree, const std::string& pattern) {
  if (!tree) return Make(pattern, nullptr, nullptr);
  if (pattern < tree->pattern) {
    Tree left = Insert(tree->left, pattern);
    return left == tree->left ? tree : Balance(tree->pattern, std::move(left), tree->right);
  }
  if (tree->pattern < pattern) {
    Tree right = Insert(tree->right, pattern);
    return right == tree->right ? tree : Balance(tree->pattern, tree->left, std::move(right));
  }
  return tree;
}

}  // namespace

Exclusions Exclusions::With(const std::string& pattern) const {
  Exclusions out;
  out.root_ = Insert(root_, pattern);
  return out;
}

bool Exclusions::Contains(const std::string& pattern) const {
  for (const Node* node = root_.get(); node;) {
    if (pattern < node->pattern) {
      node = node->left.get();
    } else if (node->pattern < pattern) {
      node = node->right.get();
    } else {
      return true;
    }
  }
  return false;
}

bool Exclusions::Excludes(const std::string& group, const std::string& artifact) const {
  if (!root_) return false;
  // A pattern's group part holds no colon, so a pattern whose group part is
  // `group` can only be met by looking for it when `group` holds none; the
  // name itself is looked for in any case.
  if (Contains(group + ":" + artifact) || Contains("*:" + artifact) || Contains("*:*")) return true;
  return group.find(':') == std::string::npos && Contains(group + ":*");
}

}  // namespace quorvex::pom
