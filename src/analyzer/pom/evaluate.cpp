#include "analyzer/pom/evaluate.h"

#include <re2/re2.h>

#include <algorithm>

#include "support/format.h"
#include "support/strings.h"

namespace quorvex::pom {

namespace {

const re2::RE2& Placeholder() {
  static const re2::RE2 re(R"(\$\{(\S+?)\})");
  return re;
}

std::string Braced(const std::string& name) {
  return "${" + name + "}";
}

const std::string kNothing;

// A loop's warning shows this much of each value met: every text that names
// the loop warns again, and a long value written once must not be printed
// once per text.
constexpr size_t kShownValueBytes = 256;

std::string Shown(const std::string& value) {
  const std::string_view shown = support::Utf8Prefix(value, kShownValueBytes);
  return shown.size() == value.size() ? value : std::string(shown) + "...";
}

}  // namespace

std::string Evaluator::Evaluate(const std::string& text, const PropertySource* props) const {
  static const Properties nothing;
  static const MapProperties none(nothing);
  Interpolation interpolation(*this, props ? *props : none);
  return interpolation.Evaluate(text);
}

std::string Interpolation::Evaluate(const std::string& text) {
  if (text.find("${") == std::string::npos) return text;
  gaveUp_ = false;
  std::string out = Expand(text);
  return gaveUp_ ? "" : out;
}

// `text` with each placeholder replaced by its value, read once from start
// to end: a value is never searched for placeholders again.
std::string Interpolation::Expand(const std::string& text) {
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match[2];
  std::string out;
  size_t at = 0;
  while (at < text.size() && Placeholder().Match(input, at, text.size(), re2::RE2::UNANCHORED, match, 2)) {
    const size_t start = static_cast<size_t>(match[0].data() - text.data());
    out.append(text, at, start - at);
    at = start + match[0].size();
    const std::string name(match[1].data(), match[1].size());
    out += Lookup(name);
    if (gaveUp_) return "";
    // What is still to read counts too: it adds at least itself.
    if (out.size() + (text.size() - at) > kMaxExpansionBytes) return TooBig(name);
  }
  out.append(text, at);
  return out;
}

const std::string& Interpolation::Lookup(const std::string& name) {
  if (auto it = known_.find(name); it != known_.end()) return Recall(name, it->second);
  if (auto on = std::find(stack_.begin(), stack_.end(), name); on != stack_.end()) {
    return CloseLoop(static_cast<size_t>(on - stack_.begin()), name);
  }
  Work(name);
  if (gaveUp_) return kNothing;
  return Recall(name, known_.at(name));
}

const std::string& Interpolation::Recall(const std::string& name, const Known& known) {
  if (known.outcome == Outcome::Looped) return LoopMet(known.path, known.closing);
  if (known.outcome == Outcome::TooBig) return TooBig(name);
  // The value was worked out where its levels fitted: here they may not.
  if (stack_.size() + static_cast<size_t>(known.levels) > static_cast<size_t>(kMaxEvaluationDepth)) {
    return TooDeep(name, known.levels);
  }
  if (!levelsBelow_.empty()) levelsBelow_.back() = std::max(levelsBelow_.back(), known.levels);
  return known.value;
}

// Works out the value of `name` and keeps it, unless the evaluation gave up
// on the way: what it would have been is not known then, or, for a loop,
// was kept as such when the loop closed.
void Interpolation::Work(const std::string& name) {
  Known known;
  if (name.starts_with("env.")) {
    known.value = evaluator_.env_.Get(name.substr(4)).value_or("");
  } else if (const std::string* raw = props_.Find(name)) {
    const size_t depth = stack_.size();
    const auto need = needs_.find(name);
    const int needed = need == needs_.end() ? 1 : need->second;
    if (depth + static_cast<size_t>(needed) > static_cast<size_t>(kMaxEvaluationDepth)) {
      TooDeep(name, needed);
      return;
    }
    stack_.push_back(name);
    levelsBelow_.push_back(0);
    known.value = Expand(*raw);
    known.levels = 1 + levelsBelow_.back();
    stack_.pop_back();
    levelsBelow_.pop_back();
    if (gaveUp_) return;
  }
  known_.emplace(name, std::move(known));
}

// `name` is already being expanded at `at`: it leads back to itself. Every
// expansion under way holds the loop, those before `at` as the way into it,
// so a later text that names any of them is empty too; each keeps the
// properties met from it on for that text's warning (around the loop, back
// to itself, for those in it).
const std::string& Interpolation::CloseLoop(size_t at, const std::string& name) {
  for (size_t i = 0; i < stack_.size(); ++i) {
    Known looped{.outcome = Outcome::Looped};
    looped.path.assign(stack_.begin() + static_cast<std::ptrdiff_t>(i), stack_.end());
    if (i < at) {
      looped.closing = name;
    } else {
      looped.path.insert(looped.path.end(), stack_.begin() + static_cast<std::ptrdiff_t>(at),
                         stack_.begin() + static_cast<std::ptrdiff_t>(i));
      looped.closing = stack_[i];
    }
    known_[stack_[i]] = std::move(looped);
  }
  return LoopMet({}, name);
}

// Ends the whole evaluation with the empty text. The warning names the values
// met on the way, from the text's own placeholder on, each followed by
// " -> ", then the placeholder of the property that was already being
// expanded.
const std::string& Interpolation::LoopMet(const std::vector<std::string>& path, const std::string& closing) {
  std::string chain;
  for (const auto& name : stack_) chain += Shown(*props_.Find(name)) + " -> ";
  for (const auto& name : path) chain += Shown(*props_.Find(name)) + " -> ";
  chain += Braced(closing);
  gaveUp_ = true;
  evaluator_.logger_.Warnf("Lopped properties were detected: %s", chain);
  return kNothing;
}

// Every expansion under way holds the value that is too big: none of them
// is worked out again.
const std::string& Interpolation::TooBig(const std::string& name) {
  for (const auto& open : stack_) known_[open] = Known{Outcome::TooBig, ""};
  return GiveUp(support::Sprintf("grows past %d bytes", kMaxExpansionBytes), name);
}

// `name` needs `needed` levels where fewer are left. Each expansion under way
// needs that many more than its own level: kept, so that none is read again
// where it cannot fit.
const std::string& Interpolation::TooDeep(const std::string& name, int needed) {
  const size_t depth = stack_.size();
  for (size_t i = 0; i < depth; ++i) {
    int& known = needs_[stack_[i]];
    known = std::max(known, static_cast<int>(depth - i) + needed);
  }
  return GiveUp(support::Sprintf("nests deeper than %d properties", kMaxEvaluationDepth), name);
}

// Ends the whole evaluation with the empty text.
const std::string& Interpolation::GiveUp(const std::string& why, const std::string& name) {
  gaveUp_ = true;
  evaluator_.logger_.Warnf("Property expansion %s: %s", why, Braced(name));
  return kNothing;
}

}  // namespace quorvex::pom
