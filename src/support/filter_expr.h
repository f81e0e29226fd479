// A boolean filter language over JSON entries, used to narrow data files:
//
//   expr      := or
//   or        := and ("or" and)*
//   and       := not ("and" not)*
//   not       := "not" not | "(" expr ")" | selector test
//   test      := "==" value | "!=" value | "in" list | "not" "in" list
//              | "contains" value | "not" "contains" value
//              | "is" "empty" | "is" "not" "empty"
//              | "matches" text | "not" "matches" text
//   list      := "[" [value ("," value)*] "]"
//   value     := text | number
//
// A selector names a key of the entry, nested keys joined with "." (a.b.c).
// Texts are double-quoted with backslash escapes; numbers are decimal with an
// optional sign, fraction and exponent. Numbers compare with numbers and texts
// with texts. An entry without the selected key fails "==", "in", "contains",
// "is not empty" and "matches" and passes their negations ("!=", "not in",
// "not contains", "is empty", "not matches"). "matches" takes a regular
// expression (RE2 syntax) that may match anywhere in the text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/json_data.h"
#include "support/result.h"

namespace quorvex::support {

class FilterExpr {
 public:
  // A malformed expression is an error naming the 1-based position of the
  // character where it goes wrong.
  static Result<FilterExpr> Parse(std::string_view text);

  FilterExpr(FilterExpr&&) noexcept;
  ~FilterExpr();

  // Whether `entry` passes. An entry that is not an object has no keys.
  bool Matches(const JsonData& entry) const;

  // An array gives the array of its items that pass, in their order; an
  // object gives the object of its members whose values pass; anything else
  // is an error.
  Result<JsonData> Filter(JsonData value) const;

  struct Node;

 private:
  explicit FilterExpr(std::unique_ptr<Node> root);
  std::unique_ptr<Node> root_;
};

// `text` as a double-quoted literal of the filter language: a quote, a
// backslash and control characters escaped.
std::string QuoteFilterText(std::string_view text);

}  // namespace quorvex::support
