/*
 * Writes the filter answer as a depth-first walk over the kept tree, without recursion. Each
 * node's record is rebuilt from its own text with its children first, and a node with kept
 * children leaves its remaining members and next sibling on a stack until its list closes.
 */
#include "tunnel/server/filter_answer.h"

#include <string_view>

#include "discovery/testdiscoverer/tree.h"
#include "tunnel/server/body.h"

namespace quorvex::server {

namespace {

// A node's record begins with its children, which the tree holds apart.
constexpr std::string_view kWithoutChildren = R"({"children":null)";

// The stop is asked after this many nodes.
constexpr unsigned kWrittenPerCheck = 256;

// The node's record as written, from its children's value on: what follows
// them.
support::Result<std::string> MembersAfterChildren(std::string_view own) {
  testdiscoverer::TreeNode node;
  if (!own.empty()) QVX_TRY(DecodeBody(std::string(own), node));
  std::string written = support::ToJson(node);
  // The members after children are spliced in as written, so the encoder has to put a null
  // children first; if it does not, the answer fails rather than coming out wrong.
  if (!written.starts_with(kWithoutChildren)) {
    return support::New("the filtered node is not written with its children first");
  }
  return written.substr(kWithoutChildren.size());
}

}  // namespace

support::Result<bool> FilterAnswer::Next(std::string& out, size_t bytes) {
  if (!begun_) {
    begun_ = true;
    at_ = tree_.first;
    out += R"({"data":[)";
  }
  // At least one step is always written, then steps go on until `out` reaches `bytes`; the stop is
  // asked on the 256th, 512th and later steps (written 255, 511).
  for (unsigned written = 0; written == 0 || out.size() < bytes; ++written) {
    if (written % kWrittenPerCheck == kWrittenPerCheck - 1 && stop_.Done()) return stop_.Err();
    // At a list's end, the input's list closes the whole answer, while a child list closes with
    // its parent's remaining members and moves on to the parent's next sibling.
    if (at_ == KeptTree::kNone) {
      if (open_.empty()) {
        out += R"(],"status":"success"})";
        return false;
      }
      out += ']';
      out += open_.back().rest;
      at_ = open_.back().next;
      open_.pop_back();
      first_ = false;
      continue;
    }
    const KeptTree::Node& node = tree_.nodes[at_];
    if (!first_) out += ',';
    first_ = false;
    QVX_TRY_ASSIGN(std::string rest, MembersAfterChildren(tree_.Text(at_)));
    out += R"({"children":)";
    // kNullChildren writes null and kNoChildKept an empty list, each closing the record at once;
    // any other node is pushed and its first child is walked next.
    if (node.firstChild == KeptTree::kNullChildren || node.firstChild == KeptTree::kNoChildKept) {
      out += node.firstChild == KeptTree::kNullChildren ? "null" : "[]";
      out += rest;
      at_ = node.next;
      continue;
    }
    out += '[';
    open_.push_back(Open{.rest = std::move(rest), .next = node.next});
    at_ = node.firstChild;
    first_ = true;
  }
  return true;
}

}  // namespace quorvex::server
