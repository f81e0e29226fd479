// The load-test plan reader over small plans: the load's shape, the checks in
// their order with their texts, the warning for user counts that are not
// whole integers, and plans whose declared entities must stay unexpanded.
#include "common/test_paths.h"
#include "common/recording_logger.h"
#include "packaging/performance/performance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/lumber/lumber.h"
#include "platform/temp_folder.h"

namespace quorvex::performance {
namespace {

namespace fs = std::filesystem;

// Exact text expected in the warn log, once for each thread group whose user count is not a plain
// integer.
constexpr const char* kWarning = "incorrect value of users/threads in jmx file";

// Fixtures are resolved from the source tree, so the tests do not depend on the working directory.
std::string FixturePath(const std::string& name) {
  return (fs::path(quorvex::testing::SourceDir()) / "tests/fixtures/jmx" / name).string();
}

// A plan with a test plan, the given thread groups and one HTTP sampler.
std::string Plan(const std::string& groups,
                 const std::string& samplers =
                     R"(<HTTPSamplerProxy><stringProp name="HTTPSampler.path">/</stringProp></HTTPSamplerProxy>)") {
  // Groups and samplers sit in the inner hashTree after the TestPlan element. Passing "" as
  // samplers gives a plan without any HTTP sampler, which the failure cases use.
  return "<jmeterTestPlan><hashTree><TestPlan testname=\"t\"/><hashTree>" + groups + samplers +
         "</hashTree></hashTree></jmeterTestPlan>";
}

// The user count is a direct stringProp child of the group; `more` adds further properties inside
// the same group.
std::string Group(const std::string& threads, const std::string& more = "") {
  return "<ThreadGroup><stringProp name=\"ThreadGroup.num_threads\">" + threads + "</stringProp>" + more +
         "</ThreadGroup>";
}

// Each test gets a fresh temporary folder for the plans it writes.
class PlanReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempFolder::Make("qvx-jmx-");
    // ASSERT in SetUp stops the test before tmp_ is used when the folder cannot be made.
    ASSERT_TRUE(dir.ok());
    tmp_ = std::make_unique<platform::TempFolder>(std::move(*dir));
  }
  // Binary mode writes the bytes exactly as given. The default name means each call overwrites the
  // previous plan, which the table loops rely on.
  std::string Write(const std::string& content, const std::string& name = "plan.jmx") {
    const auto path = fs::path(tmp_->path()) / name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // Held by pointer because the folder only exists once Make succeeds in SetUp.
  std::unique_ptr<platform::TempFolder> tmp_;
  testing::RecordingLogger logger_;
};

// One plan and the shape the reader must take from it, plus how many times kWarning must be
// logged.
struct ShapeCase {
  const char* name;
  std::string plan;
  int64_t users, duration, iterations, rampup;
  int warnings;
};

// Users are summed over the groups that parse. For example "+5" and "-2" give 3 without a warning,
// and "1<!-- more -->2" joins to 12. A group with a property expression, a blank or line break
// around the digits, an empty text or a value past 64 bits adds nothing and logs one warning.
// Duration "abc" and ramp-up "x" are skipped, a loop count of -1 leaves Iterations at 0, and a
// loop count outside the main controller element is not read.
TEST_F(PlanReaderTest, TakesTheLoadsShapeOutOfThePlan) {
  const std::string loops =
      R"(<elementProp name="ThreadGroup.main_controller"><stringProp name="LoopController.loops">)";
  const ShapeCase cases[] = {
      {"property expression", Plan(Group("${__P(users,10)}")), 0, 0, 0, 0, 1},
      {"property expression beside a count", Plan(Group("${__P(users,10)}") + Group("4")), 4, 0, 0, 0, 1},
      {"count followed by a blank", Plan(Group("10 ")), 0, 0, 0, 0, 1},
      {"count followed by a line break", Plan(Group("10\n")), 0, 0, 0, 0, 1},
      {"count after a blank", Plan(Group(" 10")), 0, 0, 0, 0, 1},
      {"empty count", Plan(Group("")), 0, 0, 0, 0, 1},
      {"count beyond 64 bits", Plan(Group("99999999999999999999")), 0, 0, 0, 0, 1},
      {"signed counts", Plan(Group("+5") + Group("-2")), 3, 0, 0, 0, 0},
      {"comment inside the text", Plan(Group("1<!-- more -->2")), 12, 0, 0, 0, 0},
      {"text ends at the first child", Plan(Group("7<b/>8")), 7, 0, 0, 0, 0},
      {"character data section", Plan(Group("<![CDATA[9]]>")), 9, 0, 0, 0, 0},
      {"character reference", Plan(Group("&#51;")), 3, 0, 0, 0, 0},
      {"largest duration, ramp-up and loops",
       Plan(Group("1", R"(<stringProp name="ThreadGroup.duration">abc</stringProp>)"
                       R"(<stringProp name="ThreadGroup.ramp_time">5</stringProp>)" +
                           loops + "-1</stringProp></elementProp>") +
            Group("1", R"(<stringProp name="ThreadGroup.duration">40</stringProp>)"
                       R"(<stringProp name="ThreadGroup.ramp_time">x</stringProp>)" +
                           loops + "7</stringProp></elementProp>")),
       2, 40, 7, 5, 0},
      {"only endless loops", Plan(Group("1", loops + "-1</stringProp></elementProp>")), 1, 0, 0, 0, 0},
      {"loop count outside the main controller",
       Plan(Group("1", R"(<stringProp name="LoopController.loops">9</stringProp>)")), 1, 0, 0, 0, 0},
      {"sampler path may be empty",
       Plan(Group("2"), R"(<HTTPSamplerProxy><stringProp name="HTTPSampler.path"/></HTTPSamplerProxy>)"), 2, 0, 0, 0,
       0},
  };
  for (const auto& c : cases) {
    // Cleared per case so that the warning count belongs to this plan alone.
    logger_.Clear();
    auto got = ExtractCfgFromJMX(Write(c.plan), logger_);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.err().Error();
    ASSERT_TRUE(got->has_value()) << c.name;
    const models::JMeterConfig& cfg = **got;
    EXPECT_EQ(cfg.Users, c.users) << c.name;
    EXPECT_EQ(cfg.Duration, c.duration) << c.name;
    EXPECT_EQ(cfg.Iterations, c.iterations) << c.name;
    EXPECT_EQ(cfg.RampUp, c.rampup) << c.name;
    // The plan reader fills only the load's shape. URL, plan path, CSV splitting and region stay
    // unset.
    EXPECT_FALSE(cfg.URL || cfg.JMXFilepath || cfg.SplitCSV || !cfg.Region.empty()) << c.name;
    // Compares the whole warn list, so it must hold exactly c.warnings copies of kWarning and no
    // other warning.
    EXPECT_EQ(logger_.Messages(lumber::Level::Warn),
              std::vector<std::string>(static_cast<size_t>(c.warnings), kWarning))
        << c.name;
  }
}

// The fixture's counts must add up to 15 users with no log entry of any level, so no group in it
// is rejected as malformed.
TEST_F(PlanReaderTest, TwoGroupsCountOnlyRealThreadGroups) {
  auto got = ExtractCfgFromJMX(FixturePath("two_groups.jmx"), logger_);
  ASSERT_TRUE(got.ok()) << got.err().Error();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->Users, 15);
  EXPECT_EQ((*got)->RampUp, 60);
  EXPECT_EQ((*got)->Duration, 120);
  EXPECT_EQ((*got)->Iterations, 3);
  EXPECT_TRUE(logger_.Entries().empty());
}

// A plan the reader must refuse, and the exact error text.
struct FailCase {
  const char* name;
  std::string plan;
  const char* error;
};

// The order of the checks shows in the cases: test plan first, then the thread groups, then a user
// count in every group, then the HTTP sampler. A missing user count is reported even when the
// sampler is missing too. Set-up groups, other element names ending in ThreadGroup and a count
// nested below a direct child do not count. A sampler counts only as an HTTPSamplerProxy with an
// HTTPSampler.path property.
TEST_F(PlanReaderTest, ChecksRunInOrderWithTheirTexts) {
  const std::string noThreads = "<ThreadGroup><stringProp name=\"ThreadGroup.ramp_time\">1</stringProp></ThreadGroup>";
  const FailCase cases[] = {
      {"no test plan", "<jmeterTestPlan>" + Group("1") + "</jmeterTestPlan>", "invalid jmx. no test plan detected"},
      {"no thread group", Plan(""), "invalid jmx. no ThreadGroups detected"},
      {"only set-up and plug-in groups",
       Plan(
           R"(<SetupThreadGroup><stringProp name="ThreadGroup.num_threads">3</stringProp></SetupThreadGroup>)"
           R"(<com.example.ThreadGroup><stringProp name="ThreadGroup.num_threads">3</stringProp></com.example.ThreadGroup>)"),
       "invalid jmx. no ThreadGroups detected"},
      {"a group without its user count", Plan(Group("4") + noThreads),
       "invalid jmx. ThreadGroup.num_threads property not found"},
      {"user count deeper than a direct child",
       Plan("<ThreadGroup><x><stringProp name=\"ThreadGroup.num_threads\">1</stringProp></x></ThreadGroup>"),
       "invalid jmx. ThreadGroup.num_threads property not found"},
      {"user count missing and no sampler", Plan(noThreads, ""),
       "invalid jmx. ThreadGroup.num_threads property not found"},
      {"no HTTP sampler", Plan(Group("1"), ""), "invalid jmx. No HTTPSamplerProxy detected"},
      {"only other sampler kinds",
       Plan(Group("1"), R"(<JDBCSampler><stringProp name="HTTPSampler.path">/</stringProp></JDBCSampler>)"),
       "invalid jmx. No HTTPSamplerProxy detected"},
      {"HTTP sampler without a path",
       Plan(Group("1"), R"(<HTTPSamplerProxy><stringProp name="HTTPSampler.domain">x</stringProp></HTTPSamplerProxy>)"),
       "invalid jmx. No HTTPSamplerProxy detected"},
      {"not well-formed", "<jmeterTestPlan><TestPlan></jmeterTestPlan>",
       "XML syntax error at offset 28: Start-end tags mismatch"},
  };
  // The logger is not cleared here because only the returned error is compared.
  for (const auto& c : cases) {
    auto got = ExtractCfgFromJMX(Write(c.plan), logger_);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.err().Error(), c.error) << c.name;
  }
}

// No path at all and an empty path both mean "no plan". The result is ok and holds no config.
TEST_F(PlanReaderTest, NoPathReadsNothingAndAMissingFileIsAReadError) {
  for (const auto& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto got = ExtractCfgFromJMX(none, logger_);
    ASSERT_TRUE(got.ok());
    EXPECT_FALSE(got->has_value());
  }
  // A file that does not exist is an error whose text names the file.
  auto missing = ExtractCfgFromJMX((fs::path(tmp_->path()) / "none.jmx").string(), logger_);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.err().Error().find("none.jmx"), std::string::npos) << missing.err().Error();

  // The seam of the job-file validation gives an empty record for no path.
  planReader reader({.logger = logger_});
  // The reader object returns a config by value, with every count at zero when no path is given,
  // rather than an optional.
  auto empty = reader.ExtractCfgFromJMX(std::nullopt);
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->Users || empty->RampUp || empty->Duration || empty->Iterations);
  auto full = reader.ExtractCfgFromJMX(FixturePath("two_groups.jmx"));
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->Users, 15);
}

// The fixture declares an external entity that points to a file. The test writes that file and
// checks that its contents never reach the counts or the log.
TEST_F(PlanReaderTest, DeclaredEntitiesAreNeverExpandedAndNamedFilesNeverRead) {
  const std::string secret = Write("31337", "secret.txt");
  std::ifstream in(FixturePath("external_entity.jmx"));
  std::stringstream text;
  text << in.rdbuf();
  std::string plan = text.str();
  // The 8 is the length of the "@SECRET@" marker, which the fixture must contain. It is replaced
  // with the absolute path of the file just written.
  plan.replace(plan.find("@SECRET@"), 8, secret);

  auto got = ExtractCfgFromJMX(Write(plan), logger_);
  ASSERT_TRUE(got.ok()) << got.err().Error();
  // The group whose count names the file adds nothing; the internal entity
  // of the duration stays text too.
  EXPECT_EQ((*got)->Users, 7);
  // Duration stays 0 because the entity reference is kept as text and does not parse as a number.
  EXPECT_EQ((*got)->Duration, 0);
  // Checks both the file's contents and its path against every log level.
  for (const auto& entry : logger_.Entries()) {
    EXPECT_EQ(entry.message.find("31337"), std::string::npos);
    EXPECT_EQ(entry.message.find(secret), std::string::npos);
  }
}

// The fixture's declared encoding is not applied; its bytes are parsed as they are and still give
// 4 users.
TEST_F(PlanReaderTest, TheDeclaredEncodingIsIgnoredAndTheBytesTakenAsTheyAre) {
  auto got = ExtractCfgFromJMX(FixturePath("latin1.jmx"), logger_);
  ASSERT_TRUE(got.ok()) << got.err().Error();
  EXPECT_EQ((*got)->Users, 4);
}

// 600 nested elements inside the plan's own wrappers go past the 512-level limit, so the parse is
// refused with that message.
TEST_F(PlanReaderTest, DeepNestingIsRefused) {
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "<a>";
  for (int i = 0; i < 600; ++i) deep += "</a>";
  auto got = ExtractCfgFromJMX(Write(Plan(Group("1") + deep)), logger_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.err().Error(), "XML elements nested deeper than 512 levels");
}

}  // namespace
}  // namespace quorvex::performance
