// Evaluating a parsed filter expression on JSON entries.
#include "support/filter_expr.h"

#include "support/filter_expr_node.h"

namespace quorvex::support {

namespace {

using Node = FilterExpr::Node;

// Walks the selector's keys one level at a time. A missing key at any level gives nullptr, which
// Eval treats as an absent value.
const JsonData* Select(const JsonData& entry, const std::vector<std::string>& path) {
  const JsonData* at = &entry;
  for (const auto& key : path) {
    at = at->Find(key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

// Integers longer than a double holds exactly compare by their digits.
bool NumbersEqual(const JsonData& value, const FilterLiteral& lit) {
  // Past 15 characters two integers may round to the same double, for example 12345678901234567
  // and 12345678901234568, so plain-digit literals are compared by their text.
  if (lit.integer && value.IsIntegerLiteral() && (lit.text.size() > 15 || value.text.size() > 15)) {
    return lit.text == value.text;
  }
  return NumberValue(value.text) == lit.value;
}

bool Equals(const JsonData& value, const FilterLiteral& lit) {
  // A number literal only matches a number and a text only a string: "1" never equals 1.
  if (lit.number) return value.kind == JsonData::Kind::Number && NumbersEqual(value, lit);
  return value.kind == JsonData::Kind::String && value.text == lit.text;
}

bool IsEmpty(const JsonData& value) {
  switch (value.kind) {
    case JsonData::Kind::Null: return true;
    case JsonData::Kind::String: return value.text.empty();
    case JsonData::Kind::Array: return value.items.empty();
    case JsonData::Kind::Object: return value.members.empty();
    default: return false;
  }
}

// The test's result before negation; Eval applies `negated` afterwards, so an absent key can still
// pass a negated test.
bool Positive(const Node& test, const JsonData& value) {
  switch (test.op) {
    case Node::Op::Equal: return Equals(value, test.values.front());
    case Node::Op::In:
      for (const auto& lit : test.values) {
        if (Equals(value, lit)) return true;
      }
      return false;
    case Node::Op::Contains: {
      const FilterLiteral& lit = test.values.front();
      // On a string, contains means the text literal is a substring; on an array, that some item
      // Equals the literal; on any other kind it is false.
      if (value.kind == JsonData::Kind::String) return !lit.number && value.text.find(lit.text) != std::string::npos;
      if (value.kind == JsonData::Kind::Array) {
        for (const auto& item : value.items) {
          if (Equals(item, lit)) return true;
        }
      }
      return false;
    }
    case Node::Op::NotEmpty: return !IsEmpty(value);
    case Node::Op::Matches: return value.kind == JsonData::Kind::String && RE2::PartialMatch(value.text, *test.pattern);
  }
  return false;
}

bool Eval(const Node& node, const JsonData& entry) {
  switch (node.kind) {
    case Node::Kind::Or:
      for (const auto& child : node.children) {
        if (Eval(*child, entry)) return true;
      }
      return false;
    case Node::Kind::And:
      for (const auto& child : node.children) {
        if (!Eval(*child, entry)) return false;
      }
      return true;
    // A Not node has exactly one child, as the parser builds it.
    case Node::Kind::Not: return !Eval(*node.children.front(), entry);
    case Node::Kind::Test: {
      const JsonData* value = Select(entry, node.path);
      // An absent value makes `positive` false, so "a != 1" passes an entry without "a".
      const bool positive = value != nullptr && Positive(node, *value);
      return node.negated ? !positive : positive;
    }
  }
  return false;
}

}  // namespace

FilterExpr::FilterExpr(std::unique_ptr<Node> root) : root_(std::move(root)) {}
FilterExpr::FilterExpr(FilterExpr&&) noexcept = default;
FilterExpr::~FilterExpr() = default;

bool FilterExpr::Matches(const JsonData& entry) const {
  return Eval(*root_, entry);
}

// Takes `value` by value so that passing items and members can be moved out; the items left behind
// are in a moved-from state.
Result<JsonData> FilterExpr::Filter(JsonData value) const {
  if (value.kind == JsonData::Kind::Array) {
    JsonData kept = JsonData::Array();
    for (auto& item : value.items) {
      if (Matches(item)) kept.items.push_back(std::move(item));
    }
    return kept;
  }
  if (value.kind == JsonData::Kind::Object) {
    JsonData kept = JsonData::Object();
    for (auto& [name, member] : value.members) {
      if (Matches(member)) kept.members.emplace(name, std::move(member));
    }
    return kept;
  }
  return New("Only slices, arrays and maps are filterable");
}

}  // namespace quorvex::support
