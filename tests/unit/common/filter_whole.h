// The filter route's answer as decoding the whole body into its records
// gives it: the tree filtered in place and written back. What the route's
// reading of a body as text is held to, by its unit tests and its fuzz
// target.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "discovery/testdiscoverer/tree.h"
#include "tunnel/query/query.h"

namespace quorvex::testing {

// Whether the node stays, its children filtered in place.
inline bool KeepsWhole(testdiscoverer::TreeNode& node, const query::QueryTree& tree) {
  if (node.Type == "test_function" || node.Type == "suite") {
    query::FilterSubject subject;
    subject.Type = node.Type;
    if (node.Type == "test_function") {
      subject.TestName = node.Name;
      if (node.Annotations) {
        for (const auto& a : *node.Annotations) subject.Annotations.push_back(a.AnnotationName);
      }
    } else {
      subject.SuiteName = node.Name;
    }
    if (!query::EvalNode(tree.Root, subject)) return false;
  }
  if (node.Children && !node.Children->empty()) {
    std::vector<testdiscoverer::TreeNode> kept;
    for (auto& child : *node.Children) {
      if (KeepsWhole(child, tree)) kept.push_back(std::move(child));
    }
    *node.Children = std::move(kept);
  }
  return true;
}

// The route's success answer for a decoded request and its parsed query.
inline std::string FilteredWhole(testdiscoverer::TestFilterRequest request, const query::QueryTree& tree) {
  std::vector<testdiscoverer::TreeNode> kept;
  if (request.Input) {
    for (auto& node : *request.Input) {
      if (KeepsWhole(node, tree)) kept.push_back(std::move(node));
    }
  }
  return "{\"data\":" + support::ToJson(kept) + ",\"status\":\"success\"}";
}

}  // namespace quorvex::testing
