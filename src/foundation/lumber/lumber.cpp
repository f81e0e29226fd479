/*
 * Builds the program's logger from the logging settings and writes each line to its sinks.
 * NewLogger and NewStructuredLogger turn the settings into a console sink and a file sink that
 * share one set of finished options. Log, LogShown and LogRecorded all end in Write, which gives
 * console sinks the shown form and file sinks the recorded form. Each sink keeps its own least
 * level and encoder, and a line is formed at most once per form and encoder. Error lines take
 * their prefix from ErrorPrefix, which is formed once from the time of the first call.
 */
#include "foundation/lumber/lumber.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/console_output.h"
#include "platform/local_time.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::lumber {
namespace {

using Clock = std::chrono::system_clock;

// "2006-01-02T15:04:05" plus the given zone form, from local time.
std::string LocalTime(Clock::time_point when, bool millis, bool colonInZone) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // Rounds toward the earlier second, so times before the epoch are right: -1500 ms gives (-1500 -
  // 999) / 1000 = -2, where -1500 / 1000 would give -1.
  const std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  const platform::LocalTime local = platform::ToLocalTime(secs);
  const std::tm& tm = local.fields;
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (millis) {
    // The matching millisecond field is never negative: for -1500 ms, -1500 % 1000 is -500, and
    // adding 1000 before taking the remainder gives 500.
    std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(((ms % 1000) + 1000) % 1000));
    out += buf;
  }
  const long offset = local.utcOffsetSeconds;
  // A zero offset from UTC is written as "Z" rather than as +00:00.
  if (offset == 0) return out + "Z";
  const long abs = offset < 0 ? -offset : offset;
  // An offset of 19800 seconds gives 19800 / 3600 = 5 hours and 1800 / 60 = 30 minutes: "+05:30"
  // with the colon, "+0530" without.
  std::snprintf(buf, sizeof buf, colonInZone ? "%c%02ld:%02ld" : "%c%02ld%02ld", offset < 0 ? '-' : '+', abs / 3600,
                (abs % 3600) / 60);
  return out + buf;
}

std::string FormPrefix() {
  // Uses whole seconds and a zone written with a colon, as the plain stamped lines also do.
  return LocalTime(Clock::now(), false, true) + "    error";
}

std::string Dump(const nlohmann::ordered_json& j) {
  // Writes the JSON on one line (no indent). Bytes that are not valid UTF-8 are replaced rather
  // than thrown on, so an odd message cannot stop a line from being written.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::Panic: return "panic";
    case Level::Fatal: return "fatal";
  }
  // Reached only for a value outside the enumeration.
  return "info";
}

const std::string& ErrorPrefix() {
  static const std::string prefix = FormPrefix();
  return prefix;
}

// "panic" is not matched here, so it also yields info.
Level ParseLevel(std::string_view text) {
  if (text == "debug") return Level::Debug;
  if (text == "warn") return Level::Warn;
  if (text == "error") return Level::Error;
  if (text == "fatal") return Level::Fatal;
  return Level::Info;
}

std::string DebugLogFile(const LoggingConfig& config) {
  // Empty unless the file sink is on and its level parses to exactly debug.
  if (!config.EnableFile || ParseLevel(config.FileLevel) != Level::Debug) return "";
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(support::Utf8Path(config.FileLocation), ec);
  // If the path cannot be made absolute, the setting is returned as written.
  return ec ? config.FileLocation : path.lexically_normal().string();
}

// Only '/' counts as a separator. "src/foundation/lumber/lumber.cpp" becomes "lumber/lumber.cpp";
// "dir/a.cpp" and "/a.cpp" stay whole, since no earlier folder can be cut away.
std::string CallerText(const std::source_location& where) {
  const std::string_view file = where.file_name();
  size_t cut = file.rfind('/');
  if (cut != std::string_view::npos && cut > 0) {
    const size_t folder = file.rfind('/', cut - 1);
    cut = folder == std::string_view::npos ? 0 : folder + 1;
  } else {
    cut = 0;
  }
  return std::string(file.substr(cut)) + ":" + std::to_string(where.line());
}

// One destination with its own least level and encoder.
struct StructuredLogger::Sink {
  Level least = Level::Info;
  bool json = false;
  std::FILE* console = nullptr;  // set for the console sink
  std::mutex consoleMu;
  std::shared_ptr<RotatingWriter> file;  // set for the file sink

  // File writes lock inside the rotating writer; console writes take this sink's mutex, so only
  // one line is written to the stream at a time.
  void Write(const std::string& line) {
    if (file) {
      // A failed write cannot be reported anywhere useful; the line is lost.
      (void)file->Write(line);
      return;
    }
    std::lock_guard<std::mutex> lock(consoleMu);
    (void)platform::WriteOutput(console, line);
  }
};

namespace {

using Sink = StructuredLogger::Sink;

std::shared_ptr<Sink> ConsoleSink(const LoggerOptions& options, Level least, bool json) {
  auto sink = std::make_shared<Sink>();
  sink->least = least;
  sink->json = json;
  sink->console = options.console;
  return sink;
}

std::shared_ptr<Sink> FileSink(const LoggingConfig& config, const LoggerOptions& options, Level least, bool json) {
  auto sink = std::make_shared<Sink>();
  sink->least = least;
  sink->json = json;
  sink->file = RotatingWriter::Shared(config.FileLocation, options.rotation);
  return sink;
}

std::shared_ptr<const LoggerOptions> Finish(LoggerOptions options) {
  // Supplies a clock when none is given, so Write can always call options_->now().
  if (!options.now) options.now = [] { return Clock::now(); };
  return std::make_shared<const LoggerOptions>(std::move(options));
}

// The level names the alternative backend accepts; anything else is an error.
support::Result<Level> ParseLevelStrict(std::string_view text) {
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"debug", Level::Debug}, {"info", Level::Info},   {"warn", Level::Warn},   {"warning", Level::Warn},
      {"error", Level::Error}, {"panic", Level::Panic}, {"fatal", Level::Fatal},
  };
  for (const auto& [name, level] : kNames) {
    if (name == text) return level;
  }
  return support::Errorf("not a valid log level: %q", text);
}

}  // namespace

StructuredLogger::StructuredLogger(std::vector<std::shared_ptr<Sink>> sinks,
                                   std::shared_ptr<const LoggerOptions> options)
    : sinks_(std::move(sinks)), options_(std::move(options)) {}

// Both forms start as the same text, so the console and the file get the same message.
void StructuredLogger::Log(Level level, std::string message, const std::source_location& where) {
  std::string recorded = message;
  LogShown(level, std::move(message), std::move(recorded), where);
}

void StructuredLogger::LogShown(Level level, std::string shown, std::string recorded,
                                const std::source_location& where) {
  Write(level, &shown, std::move(recorded), where);
}

void StructuredLogger::LogRecorded(Level level, std::string recorded, const std::source_location& where) {
  Write(level, nullptr, std::move(recorded), where);
}

void StructuredLogger::Write(Level level, const std::string* shown, std::string recorded,
                             const std::source_location& where) {
  // Formed once per form and encoder: [to a file][as JSON].
  std::string lines[2][2];
  // The recorded text is stripped of styling at most once, and only when a file sink actually
  // takes the line.
  bool styled = true;
  std::string stamp;
  for (const auto& sink : sinks_) {
    if (level < sink->least) continue;
    const bool toFile = sink->file != nullptr;
    // A line for the records alone (shown is null) skips every console sink.
    if (!toFile && !shown) continue;
    if (toFile && styled) {
      // The console's colours would stand in a record as escape sequences.
      recorded = support::WithoutStyling(recorded);
      styled = false;
    }
    // The cache is indexed by form and encoder. With instance 1's shared JSON encoder, the console
    // uses cell [0][1] and the file uses [1][1]. A second sink with the same form and encoder
    // reuses the text already formed.
    std::string& line = lines[toFile][sink->json];
    // A formed line always ends in "\n", so an empty cell means the line has not been formed yet.
    if (line.empty()) {
      const std::string& message = toFile ? recorded : *shown;
      if (sink->json) {
        // One stamp per call, so every JSON sink records the same time for the line.
        if (stamp.empty()) stamp = LocalTime(options_->now(), true, false);
        nlohmann::ordered_json j;
        j["level"] = LevelName(level);
        j["time"] = stamp;
        j["caller"] = CallerText(where);
        j["msg"] = message;
        line = Dump(j) + "\n";
      } else {
        if (options_->stampPlainLines) {
          line = LocalTime(options_->now(), false, true) + "    " + std::string(LevelName(level)) + "    ";
        }
        line += message + "\n";
      }
    }
    sink->Write(line);
  }
}

std::unique_ptr<StructuredLogger> NewStructuredLogger(const LoggingConfig& config, bool verbose,
                                                      LoggerOptions options) {
  auto opts = Finish(std::move(options));
  std::vector<std::shared_ptr<Sink>> sinks;
  if (config.EnableConsole) {
    // Verbose lowers only the console's level to debug; the file keeps its own setting.
    sinks.push_back(
        ConsoleSink(*opts, verbose ? Level::Debug : ParseLevel(config.ConsoleLevel), config.ConsoleJSONFormat));
  }
  if (config.EnableFile) {
    sinks.push_back(FileSink(config, *opts, ParseLevel(config.FileLevel), config.FileJSONFormat));
  }
  return std::make_unique<StructuredLogger>(std::move(sinks), opts);
}

support::Result<std::unique_ptr<Logger>> NewLogger(const LoggingConfig& config, bool verbose, int instance,
                                                   LoggerOptions options) {
  // Instance 0 never fails; any number other than 0 and 1 is an error.
  if (instance == 0) return std::unique_ptr<Logger>(NewStructuredLogger(config, verbose, std::move(options)));
  if (instance != 1) return support::New("invalid logger Instance");

  auto opts = Finish(std::move(options));
  Level least = Level::Debug;
  if (!verbose) {
    // A verbose run uses debug for both sinks. Otherwise the console's level is used, or the
    // file's when the console's is empty, and an unknown name fails the whole call.
    QVX_TRY_ASSIGN(least, ParseLevelStrict(config.ConsoleLevel.empty() ? config.FileLevel : config.ConsoleLevel));
  }
  // Both sinks use one encoder: the file's setting when the file sink is on, otherwise the
  // console's.
  const bool json = config.EnableFile ? config.FileJSONFormat : config.ConsoleJSONFormat;
  std::vector<std::shared_ptr<Sink>> sinks;
  if (config.EnableConsole) sinks.push_back(ConsoleSink(*opts, least, json));
  if (config.EnableFile) sinks.push_back(FileSink(config, *opts, least, json));
  return std::unique_ptr<Logger>(std::make_unique<StructuredLogger>(std::move(sinks), opts));
}

}  // namespace quorvex::lumber
