/*
 * Forwards analyzer log lines to the client's logger at the matching level. Once an interrupt
 * context has ended, warnings and errors are lowered to debug level first.
 */
#include "analyzer/analysis/client_logger.h"

namespace quorvex::analysis {

void ClientLogger::Log(Level level, std::string message, const std::source_location& where) {
  // The check happens before the switch, so a lowered error also loses its error prefix.
  if ((level == Level::Warn || level == Level::Error) && interrupt_ != nullptr && interrupt_->Done()) {
    level = Level::Debug;
  }
  switch (level) {
    case Level::Debug: client_.Log(lumber::Level::Debug, std::move(message), where); return;
    case Level::Info: client_.Log(lumber::Level::Info, std::move(message), where); return;
    case Level::Warn: client_.Log(lumber::Level::Warn, std::move(message), where); return;
    // Concatenation copies the message after the run's error prefix and four spaces; the other
    // levels move it through unchanged.
    case Level::Error: client_.Log(lumber::Level::Error, lumber::ErrorPrefix() + "    " + message, where); return;
    case Level::Panic: client_.Log(lumber::Level::Panic, std::move(message), where); return;
    case Level::Fatal: client_.Log(lumber::Level::Fatal, std::move(message), where); return;
  }
}

}  // namespace quorvex::analysis
