// The analyzer's logger for the bench programs: their figures are the point,
// not what the analyzer logs on the way.
#pragma once

#include <source_location>
#include <string>

#include "analyzer/analysis/logger.h"

namespace quorvex::bench {

class QuietLogger final : public analysis::Logger {
 public:
  void Log(analysis::Level, std::string, const std::source_location&) override {}
};

}  // namespace quorvex::bench
