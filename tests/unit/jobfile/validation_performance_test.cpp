// Load-test jobs and retry patterns: the Selenium rules and the generated
// discovery file (its lines, place and mode, the discovery map, the
// concurrency), the JMeter rules with a plan reader that answers per path
// (users and ramp-up taken from a plan only where the entry has none, the
// reader's error returned as it is), and the retry patterns as RE2 compiles
// them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/current_directory.h"
#include "common/recording_logger.h"
#include "jobfile/yamlconfigmanager/performance_rules.h"
#include "yamlconfigmanager_test_support.h"

namespace quorvex::yamlconfigmanager {
namespace {

namespace fs = std::filesystem;
using lumber::Level;
using testing::Load;
using testing::Outcome;
using testing::Passes;
using testing::ReadText;
using testing::Rule;
using Model = models::ZentrailYamlConfig;

// Answers each plan path from `plans`, fails for `broken`, and records the
// paths it was asked for.
class FakePlanReader final : public LoadTestPlanReader {
 public:
  support::Result<models::JMeterConfig> ExtractCfgFromJMX(const std::optional<std::string>& path) override {
    asked.push_back(path.value_or("<none>"));
    if (!path || path->empty()) return models::JMeterConfig{};
    if (*path == "broken.jmx") return support::New("open broken.jmx: the plan is not XML");
    auto plan = plans.find(*path);
    if (plan == plans.end()) return models::JMeterConfig{};
    return plan->second;
  }
  std::map<std::string, models::JMeterConfig> plans;
  std::vector<std::string> asked;
};

// Builds a plan reading holding only the two values the rules take from a plan.
models::JMeterConfig Plan(std::optional<int64_t> users, std::optional<int64_t> rampUp) {
  models::JMeterConfig plan;
  plan.Users = users;
  plan.RampUp = rampUp;
  return plan;
}

// The mode 0644 as this system keeps it: Windows keeps only a read-only mark,
// so there a writable file reads back as writable by all.
fs::perms Mode0644() {
  const fs::perms mode =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  // The probe lives in its own Project, so it never appears in a project under test.
  Project probe;
  const std::string file = probe.Write("probe.txt", "");
  fs::permissions(file, mode);
  return fs::status(file).permissions();
}

// Members are built in declaration order. dir comes from project, and cwd moves the working
// directory there. The rules are built last from the logger, the reader and dir.
struct Rig {
  Project project;
  std::string dir = project.path();
  // Plan paths count from the working directory, here the project.
  testing::CurrentDirectory cwd{dir};
  testing::RecordingLogger logger;
  FakePlanReader reader;
  PerformanceRules rules{{.logger = logger, .planReader = reader, .targetDir = dir}};
};

// A model with only runson and a Selenium performance section; rate and count may be left absent.
Model Selenium(std::optional<int64_t> rate, std::optional<int64_t> count, std::string runson = "linux") {
  Model model;
  model.Runson = std::move(runson);
  model.Performance = Load("selenium", rate, count);
  return model;
}

TEST(PerformanceRulesTest, GeneralAndSeleniumRules) {
  struct Case {
    std::string name;
    Model model;
    Coded want;
  };
  // A valid Selenium job whose type alone is changed, showing the type is compared with case.
  Model unknown = Selenium(1, 1);
  unknown.Performance->Type = "Selenium";
  // runson must be exactly "linux". Rate and count must both be present and above zero. A count of
  // 300 passes and 301 is refused.
  const Case cases[] = {
      {"no performance section", Model{}, Passes()},
      {"runson compared exactly", Selenium(1, 1, "Linux"), Rule("Performance tests can only be run on linux")},
      {"runson other than linux", Selenium(1, 1, "win"), Rule("Performance tests can only be run on linux")},
      {"unknown type", unknown, Rule("Invalid performance type")},
      {"rate zero", Selenium(0, 5), Rule("rate and count are required for performance tests")},
      {"rate absent", Selenium(std::nullopt, 5), Rule("rate and count are required for performance tests")},
      {"count zero", Selenium(2, 0), Rule("rate and count are required for performance tests")},
      {"count absent", Selenium(2, std::nullopt), Rule("rate and count are required for performance tests")},
      {"count above the cap", Selenium(2, 301), Rule("count cannot be greater than 300")},
      {"count at the cap", Selenium(2, 300), Passes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // A copy, since the rules change the model they are given and the cases are const.
    Model model = c.model;
    EXPECT_EQ(Outcome(rig.rules.ValidatePerformanceJob(model)), c.want);
  }
}

// Rate 5 and count 3 with prefix "Load" give three newline-ended lines. The discovery map is
// replaced whole, dropping "args", with a static raw command naming the file. Concurrency becomes
// the count, 3, and one info line says it overrode 7.
TEST(PerformanceRulesTest, SeleniumLoadBecomesAStaticDiscoveryOverGeneratedNames) {
  Rig rig;
  Model model = Selenium(5, 3);
  model.Performance->TestNamePrefix = "Load";
  model.Concurrency = 7;
  model.TestDiscovery = {{"mode", support::Value("dynamic")}, {"args", support::Value("x")}};
  ASSERT_FALSE(rig.rules.ValidatePerformanceJob(model));

  const std::string file = rig.project / "performanceTestDiscovery.txt";
  EXPECT_EQ(ReadText(file), "Load1\nLoad2\nLoad3\n");
  EXPECT_EQ(fs::status(file).permissions(), Mode0644());
  const models::AnyMap discovery = {{"mode", support::Value("static")},
                                    {"type", support::Value("raw")},
                                    {"command", support::Value("type performanceTestDiscovery.txt")}};
  EXPECT_EQ(model.TestDiscovery, discovery);
  EXPECT_EQ(model.Concurrency, 3);
  EXPECT_EQ(rig.logger.Messages(Level::Info), std::vector<std::string>{"Concurrency 7 is getting overwritten by 3"});
}

TEST(PerformanceRulesTest, DiscoveryFileDefaultsAndReplacement) {
  Rig rig;
  // A longer file with mode 0600 sits in place first, to show it is replaced, not appended to, and
  // its mode is reset.
  const std::string file = rig.project.Write("performanceTestDiscovery.txt", std::string(5000, 'x'));
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  Model model = Selenium(1, 300);
  ASSERT_FALSE(rig.rules.createPerformanceTestDiscovery(model));
  const std::string text = ReadText(file);
  // With no prefix the names start "PerformanceTest". Two 17-character lines make the first 34
  // characters, and count 300 gives exactly 300 newlines.
  EXPECT_EQ(text.substr(0, 34), "PerformanceTest1\nPerformanceTest2\n");
  EXPECT_TRUE(text.ends_with("\nPerformanceTest300\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 300);
  EXPECT_EQ(fs::status(file).permissions(), Mode0644());
}

// The rule's text with why the file could not be written as its extra: the
// reason travels with the error, and no line of its own says it again.
void ExpectTheWriteFailure(const support::error& err, const testing::RecordingLogger& logger) {
  const Coded outcome = Outcome(err);
  const Coded rule = Rule("Error creating test discovery for performance tests");
  // Code and message are compared apart from the extras, because the extra holds a
  // system-dependent reason and is checked only by its start and the file name.
  EXPECT_EQ(outcome.code, rule.code);
  EXPECT_EQ(outcome.message, rule.message);
  ASSERT_EQ(outcome.extras.size(), 1u);
  EXPECT_TRUE(outcome.extras[0].starts_with("Error writing to test discovery file: ")) << outcome.extras[0];
  EXPECT_NE(outcome.extras[0].find("performanceTestDiscovery.txt"), std::string::npos) << outcome.extras[0];
  EXPECT_TRUE(logger.Messages(Level::Error).empty());
}

TEST(PerformanceRulesTest, AFileThatCannotBeWrittenFailsWithTheRuleTextAndWhy) {
  Rig rig;
  // A directory in the file's place makes the write fail.
  fs::create_directory(rig.project / "performanceTestDiscovery.txt");
  Model model = Selenium(1, 2);
  model.Concurrency = 4;
  ExpectTheWriteFailure(rig.rules.ValidatePerformanceJob(model), rig.logger);
  // Concurrency and discovery stay as they were, so the model is changed only after the file is
  // written.
  EXPECT_EQ(model.Concurrency, 4);
  EXPECT_TRUE(model.TestDiscovery.empty());
}

TEST(PerformanceRulesTest, ALinkInTheFilesPlaceIsNotFollowed) {
  Rig linked;
  const std::string elsewhere = linked.project.Write("elsewhere.txt", "keep\n");
  std::error_code noLinks;
  // The error_code overload keeps a system that refuses links from throwing; the skip below
  // handles it.
  fs::create_symlink(elsewhere, linked.project / "performanceTestDiscovery.txt", noLinks);
  if (noLinks) GTEST_SKIP() << "this system makes no links for a test: " << noLinks.message();
  Model other = Selenium(1, 2);
  ExpectTheWriteFailure(linked.rules.ValidatePerformanceJob(other), linked.logger);
  // The refusal leaves the link's target untouched.
  EXPECT_EQ(ReadText(elsewhere), "keep\n");
}

// An entry with users, a plan path and a URL; duration, iterations and ramp-up stay unset unless
// set afterwards.
models::JMeterConfig JMeter(std::optional<int64_t> users, std::optional<std::string> jmx,
                            std::optional<std::string> url = std::nullopt) {
  models::JMeterConfig entry;
  entry.Users = users;
  entry.JMXFilepath = std::move(jmx);
  entry.URL = std::move(url);
  return entry;
}

// project.Name is set so the project rule passes unless a case clears it.
Model JMeterJob(std::vector<models::JMeterConfig> entries) {
  Model model;
  model.Runson = "linux";
  model.Project.Name = "shop";
  model.Performance = Load("jmeter");
  model.Performance->JMeterConfigs = std::move(entries);
  return model;
}

// Duration and iterations are refused together even when both are 0, so presence counts, not
// value. The checks cover a plan with a URL, neither of them, and users missing, zero or negative
// in any entry. The reader's plain error comes back uncoded, shown as "<not coded>".
TEST(PerformanceRulesTest, JMeterRules) {
  auto both = JMeter(5, "a.jmx");
  both.Duration = 60;
  both.Iterations = 3;
  auto zeroBoth = JMeter(5, std::nullopt, "https://shop.example.com");
  zeroBoth.Duration = 0;
  zeroBoth.Iterations = 0;
  Model noProject = JMeterJob({JMeter(1, "a.jmx")});
  noProject.Project = {};
  struct Case {
    std::string name;
    Model model;
    Coded want;
  };
  const Case cases[] = {
      {"no entries", JMeterJob({}), Rule("jmeter configuraration not provided")},
      {"no project", noProject, Rule("project configuration not provided")},
      {"duration and iterations", JMeterJob({both}),
       Rule("Only one of duration or iterations should be supplied. Provided duration: 60 and iterations: 3")},
      {"duration and iterations of zero", JMeterJob({zeroBoth}),
       Rule("Only one of duration or iterations should be supplied. Provided duration: 0 and iterations: 0")},
      {"plan and URL", JMeterJob({JMeter(5, "a.jmx", "https://shop.example.com")}),
       Rule("Jmeter configuration parameter URL shouldn't be supplied along with jmx file")},
      {"neither plan nor URL", JMeterJob({JMeter(5, std::nullopt)}),
       Rule("Jmeter configuration parameters should at least be supplied a jmx file or URL")},
      {"no users anywhere", JMeterJob({JMeter(std::nullopt, std::nullopt, "https://shop.example.com")}),
       Rule("Users not provided for running jmeter job")},
      {"zero users", JMeterJob({JMeter(0, "a.jmx")}), Rule("Users not provided for running jmeter job")},
      {"a later entry fails", JMeterJob({JMeter(3, "a.jmx"), JMeter(-1, "b.jmx")}),
       Rule("Users not provided for running jmeter job")},
      {"the reader's error as it is",
       JMeterJob({JMeter(5, "broken.jmx")}),
       {"<not coded>", "open broken.jmx: the plan is not XML", {}}},
      {"an empty plan path reads nothing", JMeterJob({JMeter(std::nullopt, "")}),
       Rule("Users not provided for running jmeter job")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Both plans give 40 users, so an entry naming a plan but no users would be filled from it.
    rig.reader.plans["a.jmx"] = Plan(40, 90);
    rig.reader.plans["b.jmx"] = Plan(40, 90);
    Model model = c.model;
    EXPECT_EQ(Outcome(rig.rules.ValidatePerformanceJob(model)), c.want);
    // Project.Type becomes "jmeter" whenever there are entries, even when the job is then refused;
    // it stays empty with no entries.
    EXPECT_EQ(model.Project.Type, c.model.Performance->JMeterConfigs.empty() ? "" : "jmeter");
  }
}

TEST(PerformanceRulesTest, APlanNamedOutOfTheProjectIsRefusedUnread) {
  Rig rig;
  const std::string outside = (fs::path(rig.dir).parent_path() / "a.jmx").string();
  // A parent-relative path, an absolute sibling of the project, and a path that climbs back out
  // through "plans/" are all refused with the same text.
  for (const std::string& path : {std::string("../a.jmx"), outside, std::string("plans/../../a.jmx")}) {
    SCOPED_TRACE(path);
    Model model = JMeterJob({JMeter(5, path)});
    const auto err = rig.rules.ValidatePerformanceJob(model);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Error(), "jmx file " + path + " leads out of the target directory " + rig.dir);
  }
  // The path is checked before any plan is read, so the reader is never asked.
  EXPECT_TRUE(rig.reader.asked.empty());
}

TEST(PerformanceRulesTest, JMeterMetaFromTheEntriesAndTheirPlans) {
  Rig rig;
  rig.reader.plans["a.jmx"] = Plan(100, 200);  // both kept out by the entry's own values
  rig.reader.plans["b.jmx"] = Plan(7, 60);     // users and ramp-up from the plan
  rig.reader.plans["c.jmx"] = Plan(2, std::nullopt);
  auto first = JMeter(10, "a.jmx");
  first.RampUp = 30;
  auto byURL = JMeter(4, std::nullopt, "https://shop.example.com");
  byURL.RampUp = -20;
  // Users: 10 is the entry's own, 7 comes from b's plan, then 5 and 4, for a total of 26. Ramp-up:
  // the entries give 30 and -20, b's plan gives 60, and c gives none. The largest, 60, becomes
  // ramp_time.
  Model model = JMeterJob({first, JMeter(std::nullopt, "b.jmx"), JMeter(5, "c.jmx"), byURL});
  model.Project = {.ID = "p-1", .Name = "", .Type = "selenium"};
  model.Meta = {{"owner", support::Value("qa")}};
  ASSERT_FALSE(rig.rules.ValidatePerformanceJob(model));

  const models::AnyMap meta = {{"users", support::Value(int64_t{26})}, {"ramp_time", support::Value(int64_t{60})}};
  // Meta is replaced whole, so "owner" is gone.
  EXPECT_EQ(model.Meta, meta);
  EXPECT_EQ(model.Project.Type, "jmeter");
  EXPECT_EQ(model.Performance->JMeterConfigs[1].Users, 7);  // the plan's users fill the entry
  // The URL entry is still passed to the reader, as an absent path.
  EXPECT_EQ(rig.reader.asked, (std::vector<std::string>{"a.jmx", "b.jmx", "c.jmx", "<none>"}));

  // Ramp-ups below zero leave the longest at zero.
  Rig other;
  auto negative = JMeter(3, std::nullopt, "https://shop.example.com");
  negative.RampUp = -5;
  Model low = JMeterJob({negative});
  ASSERT_FALSE(other.rules.ValidatePerformanceJob(low));
  // The largest ramp-up starts from zero, so a lone -5 gives 0.
  EXPECT_EQ(low.Meta.at("ramp_time"), support::Value(int64_t{0}));
}

// The plan's ramp-up is reported only when the entry has none of its own, and it is 0 when there
// is no plan. The plan's users apply only when the entry has none.
TEST(PerformanceRulesTest, EachEntryGivesItsUsersAndThePlansRampUpOnlyWhereItHasNone) {
  struct Case {
    std::string name;
    models::JMeterConfig entry;
    int64_t users;
    int64_t planRampUp;
  };
  auto ownRampUp = JMeter(std::nullopt, "p.jmx");
  ownRampUp.RampUp = 5;
  const Case cases[] = {
      {"users and ramp-up from the plan", JMeter(std::nullopt, "p.jmx"), 40, 90},
      {"own users, plan's ramp-up", JMeter(3, "p.jmx"), 3, 90},
      {"own ramp-up hides the plan's", ownRampUp, 40, 0},
      {"no plan", JMeter(6, std::nullopt, "https://x.example.com"), 6, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.reader.plans["p.jmx"] = Plan(40, 90);
    models::JMeterConfig entry = c.entry;
    auto load = rig.rules.validateEachJMeterConfig(entry);
    ASSERT_TRUE(load.ok()) << load.err().Error();
    EXPECT_EQ(load->users, c.users);
    EXPECT_EQ(load->planRampUp, c.planRampUp);
  }
}

// Patterns are compiled only while RetryOnFailure is set. The first pattern RE2 refuses ends the
// check with RE2's own error text, uncoded, and one error line naming that pattern. So "[also"
// after "(unclosed" is never reported. Back-references and look-aheads are refused, because RE2
// does not support them.
TEST(RetryOptionsTest, PatternsCompileAsRE2DecidesOnlyWhenRetriesAreOn) {
  struct Case {
    std::string name;
    bool retry;
    std::vector<std::string> patterns;
    std::string error;  // empty: passes
    std::string logged;
  };
  const Case cases[] = {
      {"valid patterns", true, {"timeout.*", "(?i)connection reset", "\\d+ failed"}, "", ""},
      {"retries off", false, {"(unclosed"}, "", ""},
      {"unclosed group",
       true,
       {"ok", "(unclosed", "[also"},
       "missing ): (unclosed",
       "Invalid regexp (unclosed in retry options"},
      {"back-reference RE2 refuses",
       true,
       {"(a)\\1"},
       "invalid escape sequence: \\1",
       "Invalid regexp (a)\\1 in retry options"},
      {"look-ahead RE2 refuses",
       true,
       {"a(?=b)"},
       "invalid perl operator: (?=",
       "Invalid regexp a(?=b) in retry options"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordingLogger logger;
    Model model;
    model.RetryOnFailure = c.retry;
    model.RetryOptions.ErrorRegexps = c.patterns;
    auto err = validateRetryOptions(model, logger);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Error();
      EXPECT_TRUE(logger.Messages(Level::Error).empty());
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(CodedOf(err), (Coded{"<not coded>", c.error, {}}));
    // Exactly one error line, for the first refused pattern only; it is matched by its end because
    // of the prefix error lines carry.
    ASSERT_EQ(logger.Messages(Level::Error).size(), 1u);
    EXPECT_TRUE(logger.Messages(Level::Error)[0].ends_with(c.logged)) << logger.Messages(Level::Error)[0];
  }
}

}  // namespace
}  // namespace quorvex::yamlconfigmanager
