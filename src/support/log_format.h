// What the program's loggers share: a message template that carries the
// place it was logged from, and the go-style formatting operations that fill
// it and hand the message to the logger's one virtual Log.
#pragma once

#include <concepts>
#include <source_location>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/exit_error.h"
#include "support/format.h"

namespace quorvex::support {

// A message template together with the place it was logged from. Built
// implicitly at the call, so the position recorded is the caller's.
struct LogFormat {
  template <class S>
  requires std::convertible_to<const S&, std::string_view> LogFormat(
      const S& message, std::source_location site = std::source_location::current())  // NOLINT: implicit
      : text(message), where(site) {}

  std::string_view text;
  std::source_location where;
};

// Debugf, Infof, Warnf, Fatalf and Panicf for a logger `Self` whose
// `Log(Level, std::string message, const std::source_location&)` writes one
// finished message; `Level` names Debug, Info, Warn, Panic and Fatal. Errorf
// is each logger's own. A template given no values is written unchanged, "%"
// and all.
template <class Self, class Level>
class FormattedLogging {
 public:
  template <class... A>
  void Debugf(LogFormat format, const A&... values) {
    self().Log(Level::Debug, Sprintf(format.text, values...), format.where);
  }
  template <class... A>
  void Infof(LogFormat format, const A&... values) {
    self().Log(Level::Info, Sprintf(format.text, values...), format.where);
  }
  template <class... A>
  void Warnf(LogFormat format, const A&... values) {
    self().Log(Level::Warn, Sprintf(format.text, values...), format.where);
  }
  // Logs at fatal level and returns the error that ends the run with exit
  // status 1 once the caller has passed it up to main; the logger itself
  // never ends the process.
  template <class... A>
  [[nodiscard]] error Fatalf(LogFormat format, const A&... values) {
    self().Log(Level::Fatal, Sprintf(format.text, values...), format.where);
    return ExitError{1, true};
  }
  // Logs at panic level and returns the error that ends the run abnormally
  // (exit status 2), passed up like Fatalf's.
  template <class... A>
  [[nodiscard]] error Panicf(LogFormat format, const A&... values) {
    self().Log(Level::Panic, Sprintf(format.text, values...), format.where);
    return ExitError{2, true};
  }

 protected:
  ~FormattedLogging() = default;

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

}  // namespace quorvex::support
