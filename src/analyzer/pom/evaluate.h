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
// A text that reaches a property loop (a property that leads back to itself),
// or whose value would pass a limit, is empty as a whole: none of it, however
// real it looks, is a value anyone wrote. Each comes with a warning; a loop's
// names the values met on the way, each followed by " -> ", then the
// placeholder that closed it.
class Interpolation {
 public:
  // Both must outlive the interpolation.
  Interpolation(const Evaluator& evaluator, const PropertySource& props) : evaluator_(evaluator), props_(props) {}

  std::string Evaluate(const std::string& text);

 private:
  enum class Outcome { Value, Looped, TooBig };
  struct Known {
    Outcome outcome = Outcome::Value;
    std::string value{};  // the value
    int levels = 0;       // how many properties deep its expansion went, itself included
    // For a property that leads into a loop: the properties met from it on
    // until the loop closed, and the one whose placeholder closed it.
    std::vector<std::string> path{};
    std::string closing{};
  };

  std::string Expand(const std::string& text);
  const std::string& Lookup(const std::string& name);
  const std::string& Recall(const std::string& name, const Known& known);
  void Work(const std::string& name);
  const std::string& CloseLoop(size_t at, const std::string& name);
  const std::string& LoopMet(const std::vector<std::string>& path, const std::string& closing);
  const std::string& TooBig(const std::string& name);
  const std::string& TooDeep(const std::string& name, int needed);
  const std::string& GiveUp(const std::string& why, const std::string& name);

  const Evaluator& evaluator_;
  const PropertySource& props_;
  std::unordered_map<std::string, Known> known_;
  // For a name cut by the depth limit, how many levels its expansion is
  // known to need: it is not expanded again where it cannot fit.
  std::unordered_map<std::string, int> needs_;
  std::vector<std::string> stack_;  // the properties being expanded, outermost first
  std::vector<int> levelsBelow_;    // for each, the most levels a value it named took
  bool gaveUp_ = false;             // the evaluation under way ends with the empty text
};

}  // namespace quorvex::pom
