// The logger every component writes through. Cheap to include: the template
// helpers only format the message and hand it, with the caller's source
// position, to one virtual operation.
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "support/error.h"
#include "support/log_format.h"

namespace quorvex::lumber {

// In rising order.
enum class Level { Debug, Info, Warn, Error, Panic, Fatal };

// "debug", "info", "warn", "error", "panic", "fatal".
std::string_view LevelName(Level level);

// The time the program started (RFC 3339), four blanks and "error": the
// prefix of every error line of the run. Formed once, at the first call,
// which the process start-up makes.
const std::string& ErrorPrefix();

// A message template together with the place it was logged from.
using Format = support::LogFormat;

class Logger : public support::FormattedLogging<Logger, Level> {
 public:
  virtual ~Logger() = default;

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

  // Writes one finished message.
  virtual void Log(Level level, std::string message, const std::source_location& where) = 0;

  // Writes one message in two forms: `shown` for the console, the user's
  // eyes only, and `recorded` for every record that outlives the run (the
  // log file). A logger that tells its destinations apart gives each its
  // form; any other keeps only `recorded`, so nothing meant for the eyes
  // alone is ever kept by mistake.
  virtual void LogShown(Level level, std::string shown, std::string recorded, const std::source_location& where) {
    (void)shown;
    Log(level, std::move(recorded), where);
  }

  // Writes one message to the records alone (the log file), never to the
  // console. A logger that tells its destinations apart leaves the console
  // out; any other keeps the line, so that no record is ever lost. A logger
  // that passes lines on to another is a Wrapper, which passes this one on
  // as it is.
  virtual void LogRecorded(Level level, std::string recorded, const std::source_location& where) {
    Log(level, std::move(recorded), where);
  }
};

// A logger that passes every line on to another one, its target. A line for
// the records alone stays one on its way: this base hands it to the target's
// own LogRecorded, and no wrapper can do otherwise (left to the default of
// Logger, it would come back through the wrapper's Log and reach the
// console). A wrapper says what it makes of a line's text (`Passed`) and,
// where it sends the other lines elsewhere, how they go on.
class Wrapper : public Logger {
 public:
  void Log(Level level, std::string message, const std::source_location& where) override {
    target_.Log(level, Passed(std::move(message)), where);
  }
  void LogShown(Level level, std::string shown, std::string recorded, const std::source_location& where) override {
    target_.LogShown(level, std::move(shown), Passed(std::move(recorded)), where);
  }
  void LogRecorded(Level level, std::string recorded, const std::source_location& where) final {
    target_.LogRecorded(level, Passed(std::move(recorded)), where);
  }

 protected:
  explicit Wrapper(Logger& target) : target_(target) {}
  Logger& target() const { return target_; }
  // The text a line goes on with (what the records keep of a line in two
  // forms); as it came, unless a wrapper changes it.
  virtual std::string Passed(std::string text) const { return text; }

 private:
  Logger& target_;
};

// The logger for the lines about a failure that the step returns: the
// command shows the failure once, as "Error: " and its text when it ends,
// so these lines go to the log file only and the console does not show the
// failure a second time.
class RecordsOnly final : public Wrapper {
 public:
  explicit RecordsOnly(Logger& target) : Wrapper(target) {}
  void Log(Level level, std::string message, const std::source_location& where) override {
    target().LogRecorded(level, std::move(message), where);
  }
  void LogShown(Level level, std::string, std::string recorded, const std::source_location& where) override {
    target().LogRecorded(level, std::move(recorded), where);
  }
};

// The logger for the few lines that exist to show the values the run will use
// (the Execution Plan): each line goes to the console as written, while the
// loggers underneath still write every substituted value back as its
// reference in what they record.
class ShowingValues final : public Wrapper {
 public:
  explicit ShowingValues(Logger& target) : Wrapper(target) {}
  void Log(Level level, std::string message, const std::source_location& where) override {
    std::string recorded = message;
    target().LogShown(level, std::move(message), std::move(recorded), where);
  }
};

}  // namespace quorvex::lumber
