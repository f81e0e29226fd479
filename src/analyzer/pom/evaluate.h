// Placeholders in POM texts: "${name}" takes the value of a property (itself
// evaluated), "${env.NAME}" that of an environment variable, and any other
// name disappears. Loops and runaway expansions give the empty text and a
// warning instead of hanging.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "analyzer/analysis/logger.h"
#include "analyzer/pom/pom_xml.h"
#include "platform/system.h"

namespace quorvex::pom {

// No expansion grows past this many bytes or nests properties deeper than
// kMaxEvaluationDepth.
inline constexpr size_t kMaxExpansionBytes = 64 * 1024;
inline constexpr int kMaxEvaluationDepth = 64;

// Where placeholders find their values.
class PropertySource {
 public:
  // The value of the property `name`, or nullptr when there is none.
  virtual const std::string* Find(const std::string& name) const = 0;

 protected:
  ~PropertySource() = default;
};

// A property map as it was read.
class MapProperties final : public PropertySource {
 public:
  explicit MapProperties(const Properties& map) : map_(map) {}
  const std::string* Find(const std::string& name) const override {
    auto it = map_.find(name);
    return it == map_.end() ? nullptr : &it->second;
  }

 private:
  const Properties& map_;
};

class Evaluator {
 public:
  Evaluator(analysis::Logger& logger, const platform::Environment& env) : logger_(logger), env_(env) {}

  // `text` with its placeholders replaced from `props` (none when null).
  std::string Evaluate(const std::string& text, const PropertySource* props) const;

 private:
  friend class Interpolation;
  analysis::Logger& logger_;
  const platform::Environment& env_;
};

// The placeholders of one property source. Each name's value is worked out once
// and kept, so that many texts naming the same properties, however deeply
// they nest, cost no more than reading the texts and the properties once.
// A property that leads back to itself is empty wherever it is named; one
// whose value would pass a limit ends the evaluation that names it with the
// empty text. Each comes with a warning.
class Interpolation {
 public:
  // Both must outlive the interpolation.
  Interpolation(const Evaluator& evaluator, const PropertySource& props) : evaluator_(evaluator), props_(props) {}

  std::string Evaluate(const std::string& text);

 private:
  enum class Outcome { Value, Looped, TooBig };
  struct Known {
    Outcome outcome = Outcome::Value;
    std::string value{};  // the value; for a loop, the chain that closed it
    int levels = 0;       // how many properties deep its expansion went, itself included
  };

  std::string Expand(const std::string& text);
  const std::string& Lookup(const std::string& name);
  const std::string& Recall(const std::string& name, const Known& known);
  void Work(const std::string& name);
  const std::string& CloseLoop(size_t at, const std::string& name);
  const std::string& TooBig(const std::string& name);
  const std::string& TooDeep(const std::string& name, int needed);
  const std::string& GiveUp(const std::string& why, const std::string& name);
  bool Unwinding() const { return loopAt_ < stack_.size(); }

  const Evaluator& evaluator_;
  const PropertySource& props_;
  std::unordered_map<std::string, Known> known_;
  // For a name cut by the depth limit, how many levels its expansion is
  // known to need: it is not expanded again where it cannot fit.
  std::unordered_map<std::string, int> needs_;
  std::vector<std::string> stack_;  // the properties being expanded, outermost first
  std::vector<int> levelsBelow_;    // for each, the most levels a value it named took
  size_t loopAt_ = SIZE_MAX;        // while a loop unwinds, where it starts on the stack
  bool gaveUp_ = false;             // the evaluation under way ends with the empty text
};

}  // namespace quorvex::pom
