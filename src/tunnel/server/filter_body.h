// The body of the filter route read without holding its tree as records: the
// text is walked once, each node is decoded alone (its children left out)
// and tested against the query as soon as it ends, and the nodes kept are
// held as the text of their own fields with links to their kept children.
// A body at the cap thus costs a few times its size however small its nodes
// (a record of every node, the tree's JSON and the answer would cost a
// hundred times and more), and the answer is written from the kept tree
// piece by piece (filter_answer.h). Every error is the one that decoding
// the whole body into its records gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "support/result.h"
#include "tunnel/query/query.h"

namespace quorvex::server {

// The caps of a filter request besides its body's: a longer query, or a
// node whose own fields (its children left out) take more, is refused with
// FilterLimitError.
inline constexpr size_t kMaxFilterQueryBytes = size_t{64} << 10;
inline constexpr size_t kMaxFilterNodeBytes = size_t{64} << 10;

// A request past one of the caps above (413).
struct FilterLimitError {
  std::string text;
  std::string Error() const { return text; }
};

// The nodes a query keeps, in their order.
struct KeptTree {
  // Ends a list of siblings; as a node's first child: its children were
  // null or absent, or they were a list and the query kept none of them.
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr uint32_t kNullChildren = UINT32_MAX;
  static constexpr uint32_t kNoChildKept = UINT32_MAX - 1;

  struct Node {
    uint32_t textEnd;     // its own fields' JSON ends here in `texts`; begins where the previous node's ends
    uint32_t firstChild;  // or kNullChildren, kNoChildKept
    uint32_t next;        // its next kept sibling, or kNone
  };
  std::vector<Node> nodes;
  std::string texts;  // an empty text stands for a node with no field set
  uint32_t first = kNone;

  std::string_view Text(uint32_t node) const;
};

class FilterBodyReader {
 public:
  // `body` and `stop` must outlive the reader; reading ends with stop's
  // error once it is done.
  FilterBodyReader(std::string_view body, const support::Context& stop) : body_(body), stop_(stop) {}

  // The body's syntax, its top level and the filter text. An error of the
  // filter's own value waits for the input's (whose errors come first).
  support::error ReadHead();
  const std::string& Filter() const { return filter_; }

  // The input, its nodes checked as their records decode them; with a
  // query, the nodes it keeps, else (a query that does not parse) only the
  // check. Then the filter's own error, if it had one.
  support::Result<KeptTree> ReadInput(const query::QueryTree* query);

 private:
  std::string_view body_;
  const support::Context& stop_;
  size_t inputBegin_ = std::string_view::npos;  // the input's value, when it has one
  std::string filter_;
  support::error filterError_;
};

}  // namespace quorvex::server
