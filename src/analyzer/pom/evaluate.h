// Placeholders in POM texts: "${name}" takes the value of a property (itself
// evaluated), "${env.NAME}" that of an environment variable, and any other
// name disappears. Loops and runaway expansions give the empty text and a
// warning instead of hanging.
#pragma once

#include <string>

#include "analyzer/analysis/logger.h"
#include "analyzer/pom/pom_xml.h"
#include "platform/system.h"

namespace quorvex::pom {

// No expansion grows past this many bytes, nests properties deeper than
// kMaxEvaluationDepth or takes more than kMaxEvaluationSteps look-ups.
inline constexpr size_t kMaxExpansionBytes = 64 * 1024;
inline constexpr int kMaxEvaluationDepth = 64;
inline constexpr int kMaxEvaluationSteps = 10'000;

class Evaluator {
 public:
  Evaluator(analysis::Logger& logger, const platform::Environment& env) : logger_(logger), env_(env) {}

  // `text` with its placeholders replaced from `props` (none when null).
  std::string Evaluate(const std::string& text, const Properties* props) const;

 private:
  struct Budget {
    int steps = 0;
    bool spent = false;
  };
  std::string Evaluate(const std::string& text, const Properties& props, std::vector<std::string> seen, int depth,
                       Budget& budget) const;
  std::string GiveUp(Budget& budget, const std::string& why, const std::string& placeholder) const;

  analysis::Logger& logger_;
  const platform::Environment& env_;
};

}  // namespace quorvex::pom
