// The client's logger seen through the analyzer's logging interface.
#pragma once

#include "analyzer/analysis/logger.h"
#include "foundation/lumber/logger.h"
#include "support/context.h"

namespace quorvex::analysis {

class ClientLogger final : public Logger {
 public:
  // With `interrupt`, warnings and errors logged once it has ended are about
  // what the interrupt stopped (a program killed, a check cancelled): they
  // go to debug level, into the log file and off the console, where the
  // command says once that it was interrupted.
  explicit ClientLogger(lumber::Logger& client, const support::Context* interrupt = nullptr)
      : client_(client), interrupt_(interrupt) {}

  // Each line goes to the client's logger as its own operation of the same
  // level would write it (an error line with the run's error prefix).
  void Log(Level level, std::string message, const std::source_location& where) override;

 private:
  lumber::Logger& client_;
  const support::Context* interrupt_;
};

}  // namespace quorvex::analysis
