// The parsed form of a filter expression, shared by its parser and its
// evaluator only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "support/filter_expr.h"

namespace quorvex::support {

struct FilterLiteral {
  bool number = false;
  bool integer = false;  // a number written without fraction or exponent
  std::string text;      // a text's value or a number's literal
  double value = 0;
};

struct FilterExpr::Node {
  enum class Kind { Or, And, Not, Test };
  // The positive form of a test; `negated` turns it into its negation.
  enum class Op { Equal, In, Contains, NotEmpty, Matches };

  Kind kind = Kind::Test;
  std::vector<std::unique_ptr<Node>> children;  // Or and And: two or more; Not: one

  std::vector<std::string> path;  // the selector's keys
  Op op = Op::Equal;
  bool negated = false;
  std::vector<FilterLiteral> values;
  std::unique_ptr<RE2> pattern;
};

}  // namespace quorvex::support
