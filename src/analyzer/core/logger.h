// The analyzer's own logging interface: the operations of the client's
// logger less the pretty error line. The client hands its logger through
// ClientLogger (client_logger.h); tests hand a recorder.
#pragma once

#include <concepts>
#include <source_location>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/exit_error.h"
#include "support/format.h"

namespace quorvex::core {

enum class Level { Debug, Info, Warn, Error, Panic, Fatal };

// A message template with the place it was logged from.
struct Format {
  template <class S>
  requires std::convertible_to<const S&, std::string_view> Format(
      const S& text, std::source_location where = std::source_location::current())  // NOLINT: implicit
      : text(text), where(where) {}

  std::string_view text;
  std::source_location where;
};

class Logger {
 public:
  virtual ~Logger() = default;

  template <class... A>
  void Debugf(Format format, const A&... values) {
    Log(Level::Debug, support::Sprintf(format.text, values...), format.where);
  }
  template <class... A>
  void Errorf(Format format, const A&... values) {
    Log(Level::Error, support::Sprintf(format.text, values...), format.where);
  }
  // Logs and returns the error that ends the run with status 1 once passed up;
  // the analyzer never ends the process itself.
  template <class... A>
  [[nodiscard]] support::error Fatalf(Format format, const A&... values) {
    Log(Level::Fatal, support::Sprintf(format.text, values...), format.where);
    return support::ExitError{1, true};
  }
  template <class... A>
  void Infof(Format format, const A&... values) {
    Log(Level::Info, support::Sprintf(format.text, values...), format.where);
  }
  // As Fatalf, with status 2.
  template <class... A>
  [[nodiscard]] support::error Panicf(Format format, const A&... values) {
    Log(Level::Panic, support::Sprintf(format.text, values...), format.where);
    return support::ExitError{2, true};
  }
  template <class... A>
  void Warnf(Format format, const A&... values) {
    Log(Level::Warn, support::Sprintf(format.text, values...), format.where);
  }

  virtual void Log(Level level, std::string message, const std::source_location& where) = 0;
};

}  // namespace quorvex::core
