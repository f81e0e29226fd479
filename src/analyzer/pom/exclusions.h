// The exclusion patterns that hold below a dependency: its own and those of
// every dependency above it on the way from the root.
#pragma once

#include <memory>
#include <string>

namespace quorvex::pom {

// A set of "group:artifact" patterns; either part may be "*". A set made from
// another shares all of it, so handing a large set down to many dependencies
// costs nothing per dependency, and adding or looking up a pattern takes
// time in the logarithm of the set's size.
class Exclusions {
 public:
  // This set with `pattern` added.
  Exclusions With(const std::string& pattern) const;

  // Whether a pattern leaves out the artifact `group`:`artifact`: one that
  // is its name, or whose group part (before its first colon) is `group` or
  // "*" and whose artifact part is `artifact` or "*".
  bool Excludes(const std::string& group, const std::string& artifact) const;

  struct Node;

 private:
  bool Contains(const std::string& pattern) const;

  std::shared_ptr<const Node> root_;
};

}  // namespace quorvex::pom
