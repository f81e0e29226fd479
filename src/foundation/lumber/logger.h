// The logger every component writes through. Cheap to include: the template
// helpers only format the message and hand it, with the caller's source
// position, to one virtual operation.
#pragma once

#include <concepts>
#include <source_location>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/exit_error.h"
#include "support/format.h"

namespace quorvex::lumber {

// In rising order.
enum class Level { Debug, Info, Warn, Error, Panic, Fatal };

// "debug", "info", "warn", "error", "panic", "fatal".
std::string_view LevelName(Level level);

// The time the program started (RFC 3339), four blanks and "error": the
// prefix of every error line of the run. Formed once, at the first call,
// which the process start-up makes.
const std::string& ErrorPrefix();

// A message template together with the place it was logged from. Built
// implicitly at the call, so the position recorded is the caller's.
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

  // A template given no values is written unchanged, "%" and all.
  template <class... A>
  void Debugf(Format format, const A&... values) {
    Log(Level::Debug, support::Sprintf(format.text, values...), format.where);
  }
  // The prefix, four blanks, the error's text, four blanks and the message,
  // none of it formatted.
  void ErrorPrettyf(const support::error& err, std::string_view message,
                    std::source_location where = std::source_location::current()) {
    Log(Level::Error, ErrorPrefix() + "    " + err.Error() + "    " + std::string(message), where);
  }
  // The prefix and four blanks go in front of the template before it is filled.
  template <class... A>
  void Errorf(Format format, const A&... values) {
    Log(Level::Error, support::Sprintf(ErrorPrefix() + "    " + std::string(format.text), values...), format.where);
  }
  // Logs at fatal level and returns the error that ends the run with exit
  // status 1 once the caller has passed it up to main; the logger itself
  // never ends the process.
  template <class... A>
  [[nodiscard]] support::error Fatalf(Format format, const A&... values) {
    Log(Level::Fatal, support::Sprintf(format.text, values...), format.where);
    return support::ExitError{1, true};
  }
  template <class... A>
  void Infof(Format format, const A&... values) {
    Log(Level::Info, support::Sprintf(format.text, values...), format.where);
  }
  // Logs at panic level and returns the error that ends the run abnormally
  // (exit status 2), passed up like Fatalf's.
  template <class... A>
  [[nodiscard]] support::error Panicf(Format format, const A&... values) {
    Log(Level::Panic, support::Sprintf(format.text, values...), format.where);
    return support::ExitError{2, true};
  }
  template <class... A>
  void Warnf(Format format, const A&... values) {
    Log(Level::Warn, support::Sprintf(format.text, values...), format.where);
  }

  // Writes one finished message.
  virtual void Log(Level level, std::string message, const std::source_location& where) = 0;
};

}  // namespace quorvex::lumber
