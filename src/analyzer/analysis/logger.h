// The analyzer's own logging interface: the operations of the client's
// logger less the pretty error line. The client hands its logger through
// ClientLogger (client_logger.h); tests hand a recorder.
#pragma once

#include <source_location>
#include <string>

#include "support/log_format.h"

namespace quorvex::analysis {

enum class Level { Debug, Info, Warn, Error, Panic, Fatal };

// A message template with the place it was logged from.
using Format = support::LogFormat;

class Logger : public support::FormattedLogging<Logger, Level> {
 public:
  virtual ~Logger() = default;

  template <class... A>
  void Errorf(Format format, const A&... values) {
    Log(Level::Error, support::Sprintf(format.text, values...), format.where);
  }

  virtual void Log(Level level, std::string message, const std::source_location& where) = 0;
};

}  // namespace quorvex::analysis
