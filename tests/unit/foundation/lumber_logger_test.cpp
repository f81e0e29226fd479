#include <re2/re2.h>
#include <sys/stat.h>

#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/lumber/as_written_logger.h"
#include "foundation/lumber/lumber.h"
#include "common/recording_logger.h"
#include "lumber_test_support.h"
#include "terminal_test_support.h"

namespace quorvex::lumber {
namespace {

using quorvex::testing::ReadAll;
using quorvex::testing::ScopedEnv;
using quorvex::testing::SplitLines;
using quorvex::testing::TempFolder;

// A console that the test can read back.
class Console {
 public:
  Console() : file_(std::tmpfile()) {}
  ~Console() { std::fclose(file_); }
  std::FILE* file() const { return file_; }
  std::string Text() const { return testing::StreamText(file_); }

 private:
  std::FILE* file_;
};

class LumberLogger : public ::testing::Test {
 protected:
  LoggingConfig Config() const {
    LoggingConfig config;
    config.FileLocation = (dir_.path() / "logs" / "quorvex-cli.log").string();
    return config;
  }
  LoggerOptions Options() const {
    LoggerOptions options;
    options.console = console_.file();
    return options;
  }
  std::vector<nlohmann::ordered_json> FileLines() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& line : SplitLines(ReadAll(Config().FileLocation)))
      out.push_back(nlohmann::ordered_json::parse(line));
    return out;
  }

  TempFolder dir_;
  Console console_;
};

// Every file line is one JSON object with level, time, caller and msg in that
// order; debug lines reach the file but, without --verbose, not the console.
TEST_F(LumberLogger, FileLinesHaveTheirShapeAndDebugStaysOffTheConsole) {
  auto logger = NewStructuredLogger(Config(), false, Options());
  const int line = __LINE__ + 1;
  logger->Debugf("debug %d", 1);
  logger->Infof("info %s", "two");
  logger->Warnf("warn");
  logger->Errorf("error %q", "four");

  const auto lines = FileLines();
  ASSERT_EQ(lines.size(), 4u);
  const RE2 timeShape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d{4}))");
  const std::vector<std::string> levels = {"debug", "info", "warn", "error"};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> keys;
    for (const auto& [key, value] : lines[i].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"level", "time", "caller", "msg"}));
    EXPECT_EQ(lines[i]["level"], levels[i]);
    EXPECT_TRUE(RE2::FullMatch(lines[i]["time"].get<std::string>(), timeShape)) << lines[i]["time"];
    EXPECT_EQ(lines[i]["caller"], "foundation/lumber_logger_test.cpp:" + std::to_string(line + static_cast<int>(i)));
  }
  EXPECT_EQ(lines[0]["msg"], "debug 1");
  EXPECT_EQ(lines[1]["msg"], "info two");
  EXPECT_EQ(lines[3]["msg"], ErrorPrefix() + "    error \"four\"");

  // The console shows the message text alone.
  EXPECT_EQ(console_.Text(), "info two\nwarn\n" + ErrorPrefix() + "    error \"four\"\n");
}

TEST_F(LumberLogger, VerboseShowsDebugOnTheConsole) {
  auto logger = NewStructuredLogger(Config(), true, Options());
  logger->Debugf("details");
  EXPECT_EQ(console_.Text(), "details\n");
  ASSERT_EQ(FileLines().size(), 1u);
}

TEST_F(LumberLogger, TimeIsLocalWithZoneAndMilliseconds) {
  struct Case {
    const char* tz;
    std::string want;
  };
  // 2026-03-04T05:06:07.089 UTC
  const auto when = std::chrono::system_clock::from_time_t(1772600767) + std::chrono::milliseconds(89);
  for (const Case& c : {Case{"UTC0", "2026-03-04T05:06:07.089Z"}, Case{"EST5", "2026-03-04T00:06:07.089-0500"},
                        Case{"IST-5:30", "2026-03-04T10:36:07.089+0530"}}) {
    SCOPED_TRACE(c.tz);
    ScopedEnv tz("TZ", c.tz);
    ::tzset();
    TempFolder dir;
    LoggingConfig config;
    config.EnableConsole = false;
    config.FileLocation = (dir.path() / "x.log").string();
    auto options = Options();
    options.now = [when] { return when; };
    NewStructuredLogger(config, false, options)->Infof("t");
    EXPECT_EQ(nlohmann::json::parse(ReadAll(config.FileLocation))["time"], c.want);
  }
  ::tzset();
}

// Texts with "%" and no values are written as they are, in every operation.
TEST_F(LumberLogger, PercentWithoutValuesPassesThrough) {
  auto config = Config();
  config.EnableFile = false;
  auto logger = NewStructuredLogger(config, true, Options());
  logger->Infof("100% done %s %d");
  logger->Debugf("50%");
  logger->Errorf("disk at 90%d");
  logger->ErrorPrettyf(support::New("bad %s"), "while %d%%");
  const std::string p = ErrorPrefix();
  EXPECT_EQ(console_.Text(), "100% done %s %d\n50%\n" + p + "    disk at 90%d\n" + p + "    bad %s    while %d%%\n");
}

TEST_F(LumberLogger, ErrorPrefixIsTheStartTime) {
  const RE2 shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)    error)");
  EXPECT_TRUE(RE2::FullMatch(ErrorPrefix(), shape)) << ErrorPrefix();
  // One text for the whole run, the same in every error line.
  testing::RecordingLogger rec;
  rec.Errorf("x");
  EXPECT_EQ(rec.Messages(Level::Error), std::vector<std::string>{ErrorPrefix() + "    x"});
  EXPECT_EQ(&ErrorPrefix(), &ErrorPrefix());
}

TEST(LumberLevels, SettingNames) {
  const std::pair<const char*, Level> cases[] = {
      {"debug", Level::Debug}, {"info", Level::Info},  {"warn", Level::Warn},    {"error", Level::Error},
      {"fatal", Level::Fatal}, {"panic", Level::Info}, {"warning", Level::Info}, {"", Level::Info},
      {"DEBUG", Level::Info},  {"Error", Level::Info},
  };
  for (const auto& [text, level] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseLevel(text), level);
  }
}

TEST_F(LumberLogger, LevelsOfTheSinks) {
  auto config = Config();
  config.ConsoleLevel = "warning";  // not a level name: info
  config.FileLevel = "error";
  auto logger = NewStructuredLogger(config, false, Options());
  logger->Debugf("d");
  logger->Infof("i");
  logger->Warnf("w");
  logger->Errorf("e");
  EXPECT_EQ(console_.Text(), "i\nw\n" + ErrorPrefix() + "    e\n");
  const auto lines = FileLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "error");
}

// The logger never ends the process: a fatal or panic line hands back the
// reported exit error that ends the run once it reaches main, sinks or not.
TEST_F(LumberLogger, FatalAndPanicReturnTheErrorThatEndsTheRun) {
  for (bool sinks : {true, false}) {
    LoggingConfig config = Config();
    config.EnableConsole = sinks;
    config.EnableFile = sinks;
    auto logger = NewStructuredLogger(config, false, Options());
    const struct {
      support::error err;
      int status;
    } cases[] = {{logger->Fatalf("gone %d", 1), 1}, {logger->Panicf("broken"), 2}};
    for (const auto& c : cases) {
      const support::ExitError* exit = support::AsExitError(c.err);
      ASSERT_NE(exit, nullptr) << c.err.Error();
      EXPECT_EQ(exit->status, c.status);
      EXPECT_TRUE(exit->reported);
    }
    if (sinks) {
      EXPECT_EQ(console_.Text(), "gone 1\nbroken\n");
      const auto lines = FileLines();
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0]["level"], "fatal");
      EXPECT_EQ(lines[1]["level"], "panic");
    }
  }
}

TEST_F(LumberLogger, JsonConsoleAndPlainFile) {
  auto config = Config();
  config.ConsoleJSONFormat = true;
  config.FileJSONFormat = false;
  auto logger = NewStructuredLogger(config, false, Options());
  logger->Infof("line \"quoted\"\n");
  const auto consoleLine = nlohmann::json::parse(console_.Text());
  EXPECT_EQ(consoleLine["msg"], "line \"quoted\"\n");
  EXPECT_EQ(ReadAll(config.FileLocation), "line \"quoted\"\n\n");
}

TEST_F(LumberLogger, Instances) {
  auto bad = NewLogger(Config(), false, 2, Options());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().Error(), "invalid logger Instance");
  EXPECT_TRUE(NewLogger(Config(), false, 0, Options()).ok());

  // The alternative backend: one level and one format for both sinks.
  auto config = Config();
  config.ConsoleLevel = "loud";
  EXPECT_FALSE(NewLogger(config, false, 1, Options()).ok());
  EXPECT_TRUE(NewLogger(config, true, 1, Options()).ok());
  config.ConsoleLevel = "";
  config.FileLevel = "warn";
  auto alt = NewLogger(config, false, 1, Options());
  ASSERT_TRUE(alt.ok());
  (*alt)->Infof("dropped");
  (*alt)->Warnf("kept");
  EXPECT_EQ(nlohmann::json::parse(console_.Text())["msg"], "kept");
  ASSERT_EQ(FileLines().size(), 1u);
}

// The file is opened at the first line, not when the logger is made, and an
// existing log is appended to.
TEST_F(LumberLogger, FileOpensAtTheFirstLineAndAppends) {
  auto config = Config();
  config.EnableConsole = false;
  auto logger = NewStructuredLogger(config, false, Options());
  EXPECT_FALSE(std::filesystem::exists(config.FileLocation));
  logger->Infof("first");
  auto again = NewStructuredLogger(config, false, Options());
  again->Infof("second");
  const auto lines = FileLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["msg"], "first");
  EXPECT_EQ(lines[1]["msg"], "second");

  const std::string earlier = (dir_.path() / "earlier.log").string();
  { std::ofstream(earlier) << "{\"msg\":\"from an earlier run\"}\n"; }
  config.FileLocation = earlier;
  NewStructuredLogger(config, false, Options())->Warnf("now");
  const auto kept = SplitLines(ReadAll(earlier));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], "{\"msg\":\"from an earlier run\"}");
  EXPECT_NE(kept[1].find("\"msg\":\"now\""), std::string::npos);
}

TEST_F(LumberLogger, LogFileAndFolderAreNotWorldWritable) {
  auto config = Config();
  config.FileLocation = (dir_.path() / "a" / "b" / "run.log").string();
  const mode_t old = ::umask(0);
  NewStructuredLogger(config, false, Options())->Infof("x");
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(config.FileLocation.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat((dir_.path() / "a" / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(LumberRecording, KeepsLinesWithCaller) {
  testing::RecordingLogger rec;
  rec.Infof("a %d", 1);
  rec.Errorf("b");
  (void)rec.Fatalf("c");
  const auto entries = rec.Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].message, "a 1");
  EXPECT_EQ(rec.Messages(Level::Error), std::vector<std::string>{ErrorPrefix() + "    b"});
  EXPECT_EQ(entries[2].level, Level::Fatal);
  EXPECT_EQ(entries[0].caller.rfind("foundation/lumber_logger_test.cpp:", 0), 0u);
}

// Every line, at every level, names a substituted value's reference, also a
// value remembered after the logger was made; the lines that exist to show
// the values (the Execution Plan) show them on the console only, and are
// recorded with the reference as well.
TEST(AsWrittenLogger, EveryLineNamesTheReferenceAndShownValuesStayOffTheRecord) {
  quorvex::testing::RecordingLogger recorded;
  support::Substitutions values;
  AsWrittenLogger logger(recorded, values);
  values.Add("hunter2", "${PASS}");
  const int line = __LINE__ + 1;
  logger.Debugf("Invalid executor found : %s", "hunter2");
  logger.Infof("hunter2");
  logger.Warnf("x-%s-y", "hunter2");
  logger.Errorf("%v", support::New("stat hunter2.json"));
  ShowingValues plan(logger);
  plan.Infof("Runson:    %s", "hunter2");
  // Two loggers that write values back, one over the other: each writes its
  // own back in the record, and the console still shows both values.
  support::Substitutions outer;
  outer.Add("s3cr3t-9", "${TOKEN}");
  AsWrittenLogger outerLogger(logger, outer);
  ShowingValues outerPlan(outerLogger);
  outerPlan.Infof("Cache Directories: %s %s", "hunter2", "s3cr3t-9");

  const auto entries = recorded.Entries();
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].message, "Invalid executor found : ${PASS}");
  EXPECT_EQ(entries[0].shown, "Invalid executor found : ${PASS}");
  EXPECT_EQ(entries[0].level, Level::Debug);
  EXPECT_EQ(entries[0].caller, "foundation/lumber_logger_test.cpp:" + std::to_string(line));
  EXPECT_EQ(entries[1].message, "${PASS}");
  EXPECT_EQ(entries[2].message, "x-${PASS}-y");
  EXPECT_NE(entries[3].message.find("stat ${PASS}.json"), std::string::npos) << entries[3].message;
  EXPECT_EQ(entries[4].shown, "Runson:    hunter2");
  EXPECT_EQ(entries[4].message, "Runson:    ${PASS}");
  EXPECT_EQ(entries[5].shown, "Cache Directories: hunter2 s3cr3t-9");
  EXPECT_EQ(entries[5].message, "Cache Directories: ${PASS} ${TOKEN}");
}

// A line in two forms: the console shows one, the file records the other,
// and no record keeps a styling sequence, whatever the line.
TEST_F(LumberLogger, TheConsoleShowsAndTheFileRecordsWithoutStyling) {
  for (bool json : {true, false}) {
    SCOPED_TRACE(json);
    LoggingConfig config = Config();
    config.FileJSONFormat = json;
    std::filesystem::remove(config.FileLocation);
    auto logger = NewStructuredLogger(config, false, Options());
    logger->LogShown(Level::Info, "Name:    \x1b[36mhunter2\x1b[0m", "Name:    \x1b[36m${PASS}\x1b[0m",
                     std::source_location::current());
    logger->Errorf("\x1b[91mERR::X\x1b[0m     cleared \x1b[2J");
    const auto lines = SplitLines(ReadAll(config.FileLocation));
    ASSERT_EQ(lines.size(), 2u);
    const std::string first = json ? nlohmann::ordered_json::parse(lines[0])["msg"].get<std::string>() : lines[0];
    const std::string second = json ? nlohmann::ordered_json::parse(lines[1])["msg"].get<std::string>() : lines[1];
    EXPECT_EQ(first, "Name:    ${PASS}");
    // Only styling goes: another sequence is the line's own text.
    EXPECT_EQ(second, ErrorPrefix() + "    ERR::X     cleared \x1b[2J");
  }
  EXPECT_TRUE(console_.Text().starts_with("Name:    \x1b[36mhunter2\x1b[0m\n")) << console_.Text();
}

// A line about a failure the step returns goes to the file only, at its own
// level and with the caller that logged it, also through the logger that
// writes substituted values back; the lines around it still show.
TEST_F(LumberLogger, RecordsOnlyKeepsTheLineOffTheConsole) {
  auto logger = NewStructuredLogger(Config(), true, Options());
  support::Substitutions values;
  values.Add("hunter2", "${PASS}");
  AsWrittenLogger asWritten(*logger, values);
  asWritten.Infof("before");
  const int line = __LINE__ + 1;
  RecordsOnly(asWritten).Errorf("%v", support::New("stat hunter2.json"));
  RecordsOnly(*logger).Debugf("details");
  ShowingValues plan(asWritten);
  RecordsOnly(plan).Infof("Runson:    %s", "hunter2");
  asWritten.Infof("after");

  EXPECT_EQ(console_.Text(), "before\nafter\n");
  const auto lines = FileLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1]["level"], "error");
  EXPECT_EQ(lines[1]["msg"], ErrorPrefix() + "    stat ${PASS}.json");
  EXPECT_EQ(lines[1]["caller"], "foundation/lumber_logger_test.cpp:" + std::to_string(line));
  EXPECT_EQ(lines[2]["level"], "debug");
  EXPECT_EQ(lines[3]["msg"], "Runson:    ${PASS}");
}

}  // namespace
}  // namespace quorvex::lumber
