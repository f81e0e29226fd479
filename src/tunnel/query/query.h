// The filter-query language of the local API's filter route: a query such as
// `testName=login and annotation=smoke` is parsed into a chain of
// comparisons and evaluated on one test function or suite at a time.
//
// The parser is a hand-written parsing-expression-grammar parser: each rule
// is a function, repetitions are loops, so its stack depth does not grow with
// the query. Evaluation walks the chain in a loop for the same reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/result.h"

namespace quorvex::query {

// One node of a parsed query. A comparison becomes a group node (empty
// Value, no operator) whose Down chain is "(", field, operator, value, ")";
// the top chain holds the groups with an "and" or "or" node between each
// pair.
struct Node {
  std::string Value;     // a field name or value, "(" or ")"; empty for a group
  std::string Operator;  // "=", "!=", "and" or "or" for operator nodes
  const Node* Next = nullptr;
  const Node* Down = nullptr;
};

// A parsed query. Owns its nodes; Root points into them, and stays valid
// when the tree is moved.
class QueryTree {
 public:
  QueryTree() = default;
  QueryTree(QueryTree&&) noexcept = default;
  QueryTree& operator=(QueryTree&&) noexcept = default;
  QueryTree(const QueryTree&) = delete;
  QueryTree& operator=(const QueryTree&) = delete;

  const Node* Root = nullptr;

 private:
  friend class TreeBuilder;
  std::vector<Node> nodes_;
};

// What a query is evaluated on: one test function or one suite. Mode and
// SuiteDecided start empty for each node tested and are changed by the
// evaluation.
struct FilterSubject {
  std::vector<std::string> Annotations;  // annotation names of a test function
  std::string TestName;                  // a test function's name
  std::string SuiteName;                 // a suite's name
  std::string Type;                      // "test_function" or "suite"
  std::string Mode;                      // "or" once an "or" was evaluated
  bool SuiteDecided = false;             // a "suite" comparison ran on a suite
};

// The rule names of the grammar, by number, as the parse error names them.
enum class Rule : uint8_t {
  Unknown,
  Query,
  Expr,
  Primary,
  Comparison,
  And,
  Or,
  Equal,
  NotEqual,
  Identifier,
  Spacing,
  EOF_,
  Action0,
  Action1,
  Action2,
  Action3,
  Action4,
  PegText,
  Action5,
};
std::string_view RuleName(Rule rule);

// A recognised piece of the text: [begin, end) in characters.
struct Token {
  Rule rule = Rule::Unknown;
  uint32_t begin = 0;
  uint32_t end = 0;
};

// The error of a text that is not a query: it names the recognised token
// that reached furthest into the text, with its lines and columns, as
// "\nparse error near <rule> (line L symbol C - line L symbol C):\n<quoted text>\n".
struct ParseError {
  std::string text;  // the query
  Token max;
  std::string Error() const;
};

// Parses `text`. A text that is not a query gives a ParseError. Queries whose
// comparisons stand side by side with nothing between them are read as if
// "and" joined them.
support::Result<QueryTree> Parse(std::string_view text);

// The query's answer for `subject`, starting from the tree's Root. Never
// fails; a missing node counts as true.
bool EvalNode(const Node* node, FilterSubject& subject);

}  // namespace quorvex::query
