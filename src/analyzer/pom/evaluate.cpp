#include "analyzer/pom/evaluate.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "support/format.h"

namespace quorvex::pom {

namespace {

const re2::RE2& Placeholder() {
  static const re2::RE2 re(R"(\$\{(\S+?)\})");
  return re;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string Evaluator::Evaluate(const std::string& text, const Properties* props) const {
  static const Properties none;
  Budget budget;
  return Evaluate(text, props ? *props : none, {}, 0, budget);
}

// Ends the whole evaluation with the empty text, as a loop does.
std::string Evaluator::GiveUp(Budget& budget, const std::string& why, const std::string& placeholder) const {
  budget.spent = true;
  logger_.Warnf("Property expansion %s: %s", why, placeholder);
  return "";
}

std::string Evaluator::Evaluate(const std::string& text, const Properties& props, std::vector<std::string> seen,
                                int depth, Budget& budget) const {
  std::string working = text;
  std::set<std::string> done;  // a placeholder written twice is looked up once
  re2::StringPiece input(text);
  std::string name;
  while (re2::RE2::FindAndConsume(&input, Placeholder(), &name)) {
    const std::string placeholder = "${" + name + "}";
    if (!done.insert(placeholder).second) continue;
    if (budget.spent) return "";
    if (++budget.steps > kMaxEvaluationSteps) {
      return GiveUp(budget, support::Sprintf("takes more than %d steps", kMaxEvaluationSteps), placeholder);
    }
    std::string value;
    if (name.starts_with("env.")) {
      value = env_.Get(name.substr(4)).value_or("");
    } else if (auto it = props.find(name); it != props.end()) {
      const std::string& raw = it->second;
      if (std::find(seen.begin(), seen.end(), raw) != seen.end()) {
        std::string chain;
        for (const auto& s : seen) chain += s + " -> ";
        logger_.Warnf("Lopped properties were detected: %s%s", chain, placeholder);
        return "";
      }
      if (depth >= kMaxEvaluationDepth) {
        return GiveUp(budget, support::Sprintf("nests deeper than %d properties", kMaxEvaluationDepth), placeholder);
      }
      seen.push_back(raw);
      value = Evaluate(raw, props, seen, depth + 1, budget);
      seen.clear();
    }
    ReplaceAll(working, placeholder, value);
    if (working.size() > kMaxExpansionBytes) {
      return GiveUp(budget, support::Sprintf("grows past %d bytes", kMaxExpansionBytes), placeholder);
    }
  }
  return working;
}

}  // namespace quorvex::pom
