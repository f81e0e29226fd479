// Evaluation of a parsed query on one subject. A chain is read left to
// right with no precedence between "and" and "or": each step combines the
// result so far with the next comparison. The walk is a loop over the chain;
// a group's Down chain is one comparison deep, so the stack stays flat however
// long the query.
#include <string_view>

#include "tunnel/query/query.h"

namespace quorvex::query {

namespace {

char Fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `haystack` contains `needle` once both are in lower case. Values
// are letters, digits, "-" and "_" only, so folding ASCII letters is the whole
// of it; no copy is made.
bool Contains(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() && Fold(haystack[i + j]) == Fold(needle[j])) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

// The answer of one comparison `field op value` for the subject.
bool match(const Node& field, const Node& op, const Node& value, FilterSubject& subject) {
  const bool equal = op.Operator == "=";
  const bool orMode = subject.Mode == "or";
  if (subject.Type == "suite") {
    if (field.Value == "suite") {
      subject.SuiteDecided = true;
      const bool found = Contains(subject.SuiteName, value.Value);
      return equal ? found : !found;
    }
    return equal ? true : !orMode;
  }
  if (subject.Type == "test_function") {
    if (field.Value == "testName") {
      const bool found = Contains(subject.TestName, value.Value);
      return equal ? found : !found;
    }
    if (field.Value == "annotation") {
      bool found = false;
      for (const auto& a : subject.Annotations) {
        if (Contains(a, value.Value)) {
          found = true;
          break;
        }
      }
      return equal ? found : !found;
    }
    return !orMode;
  }
  return !equal;
}

// A "(" node: the comparison that follows it; true when a part is missing.
bool evalParentheses(const Node& open, FilterSubject& subject) {
  const Node* field = open.Next;
  const Node* op = field ? field->Next : nullptr;
  const Node* value = op ? op->Next : nullptr;
  if (!field || !op || !value) return true;
  return match(*field, *op, *value, subject);
}

// One node on its own, without the chain that follows it.
bool evalFromSingle(const Node* node, FilterSubject& subject) {
  if (!node) return true;
  if (node->Value == "(") return evalParentheses(*node, subject);
  if (!node->Value.empty()) return true;
  if (!node->Down) return true;
  const Node* down = node->Down;
  if (down->Value == "(") return evalParentheses(*down, subject);
  return EvalNode(down, subject);
}

// A chain: group (operator group)*, combined step by step.
bool evalSequence(const Node* first, FilterSubject& subject) {
  bool soFar = false;
  bool haveSoFar = false;
  const Node* left = first;
  for (const Node* op = first->Next; op; op = op->Next ? op->Next->Next : nullptr) {
    const Node* right = op->Next;
    if (op->Operator == "and") {
      const bool l = haveSoFar ? soFar : evalFromSingle(left, subject);
      const bool r = evalFromSingle(right, subject);
      soFar = l && r;
    } else if (op->Operator == "or") {
      subject.Mode = "or";
      const bool l = haveSoFar ? soFar : evalFromSingle(left, subject);
      if (subject.SuiteDecided) {
        soFar = l;
      } else {
        const bool r = evalFromSingle(right, subject);
        soFar = subject.SuiteDecided ? r : (l || r);
      }
    } else {
      soFar = true;
    }
    haveSoFar = true;
    if (!right) break;
  }
  return haveSoFar ? soFar : evalFromSingle(left, subject);
}

}  // namespace

bool EvalNode(const Node* node, FilterSubject& subject) {
  if (!node) return true;
  if (node->Value == "(") return evalParentheses(*node, subject);
  if (node->Next) return evalSequence(node, subject);
  return evalFromSingle(node, subject);
}

}  // namespace quorvex::query
