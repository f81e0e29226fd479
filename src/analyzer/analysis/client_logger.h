// The client's logger seen through the analyzer's logging interface.
#pragma once

#include "analyzer/analysis/logger.h"
#include "foundation/lumber/logger.h"

namespace quorvex::analysis {

class ClientLogger final : public Logger {
 public:
  explicit ClientLogger(lumber::Logger& client) : client_(client) {}

  // Each line goes to the client's logger as its own operation of the same
  // level would write it (an error line with the run's error prefix).
  void Log(Level level, std::string message, const std::source_location& where) override;

 private:
  lumber::Logger& client_;
};

}  // namespace quorvex::analysis
