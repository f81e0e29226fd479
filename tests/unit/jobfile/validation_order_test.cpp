// The validation of the job file as a load sees it: each general rule refuses
// its file with its exact text, the first failing rule in the fixed order
// wins, and the passing rules complete the model (retries, capped time-outs)
// with their warnings.
#include <gtest/gtest.h>

#include "foundation/global/global.h"
#include "yamlconfigmanager_test_support.h"

namespace quorvex::yamlconfigmanager {
namespace {

using lumber::Level;
using testing::LoadText;
using testing::LoadWith;
using testing::Rule;

// The single extra every upload-name refusal carries after its rule text; the four upload cases
// share it.
const std::string kUploadReason = "Regexp not allowed in upload mentioned in .quorvex.yaml";

// A job file, the text of the rule that refuses it and the reasons the
// error gives after it.
struct Refusal {
  // Label that SCOPED_TRACE prints, so a failing entry of the table names itself.
  std::string name;
  // The whole YAML text of the job file, as LoadText receives it.
  std::string job;
  // Rule text handed to Rule, which builds the coded error the load must end with.
  std::string rule;
  // Extras the error must carry after its message; the default empty list means a case given only
  // three fields expects none.
  std::vector<std::string> reasons = {};
};

// The load ends with the rule's error and no model.
void ExpectRefused(const Refusal& c) {
  SCOPED_TRACE(c.name);
  // A fresh Project per case, so nothing one case leaves behind can reach the next.
  Project project;
  // The harness is bound with the result so it lives to the end of the check, though only the
  // result is read here.
  auto [loaded, harness] = LoadText(project, c.job);
  testing::Coded want = Rule(c.rule);
  // Replacing the extras makes the single comparison below cover code, message and extras
  // together.
  want.extras = c.reasons;
  EXPECT_EQ(CodedOf(loaded.Err), want);
  // A refused load must not leave a partial model behind.
  EXPECT_EQ(loaded.Model, nullptr);
}

// Each case breaks exactly one rule. Versions are matched as whole texts, so "0.10" is refused. A
// projectLink payload without a link gets the same text as a git one. Executor names are
// case-sensitive: "CMD" is refused, while "cmd" passes in the next test. An upload name holding a
// star, comma, caret or bang is refused with the shared reason. A file with no version is held to
// the 0.1 runson rule. A region failure comes back with the "error validating region config: "
// prefix.
TEST(ValidationOrderTest, EachGeneralRuleRefusesItsFileWithItsText) {
  const Refusal cases[] = {
      {"version outside the four", "version: \"0.4\"\nrunson: linux\n", "Invalid version found in .quorvex.yaml"},
      {"versions compare as whole texts", "version: \"0.10\"\nrunson: linux\n",
       "Invalid version found in .quorvex.yaml"},
      {"git payload without link", "runson: linux\nsourcePayload:\n  platform: git\n",
       "Link is required in case of git mode in quorvex yaml config file"},
      {"project-link payload without link", "runson: linux\nsourcePayload:\n  platform: projectLink\n",
       "Link is required in case of git mode in quorvex yaml config file"},
      {"executor compared with case", "runson: linux\nexecutor: CMD\n", "Invalid executor passed in yaml file"},
      {"upload with a star",
       "runson: linux\nupload: [logs/report.txt, \"logs/*.txt\"]\n",
       "Invalid upload filename passed in yaml file",
       {kUploadReason}},
      {"upload with a comma",
       "runson: linux\nupload: [\"a,b\"]\n",
       "Invalid upload filename passed in yaml file",
       {kUploadReason}},
      {"upload with a caret",
       "runson: linux\nupload: [\"^a\"]\n",
       "Invalid upload filename passed in yaml file",
       {kUploadReason}},
      {"upload with a bang",
       "runson: linux\nupload: [\"!a\"]\n",
       "Invalid upload filename passed in yaml file",
       {kUploadReason}},
      {"no runson in 0.1", "version: \"0.1\"\n", "Unable to infer runson, runson is required for version 0.1"},
      {"no runson without version", "pre: [x]\n", "Unable to infer runson, runson is required for version 0.1"},
      {"no runson in 0.2", "version: \"0.2\"\n", "Unable to infer runson, runson is required for version 0.2"},
      {"matrix reference to an empty list", "runson: ${matrix.os}\nmatrix:\n  os: []\n",
       "Unable to infer matrix.os, matrix.os value(s) is(are) required for runson: ${matrix.os}"},
      {"unknown test type", "runson: linux\ntestType: webdriverio\n",
       "webdriverio is an invalid value provided for testType."},
      {"fail-fast below one", "runson: linux\nfailFast:\n  maxNumberOfTests: 0\n",
       "maxNumberofTests should be greater than 0"},
      {"runner executor other than bat", "runson: linux\ntestRunnerExecutor: sh\n",
       "only supported value for testRunnerExecutor is bat"},
      {"payload link with differential upload",
       "runson: linux\nsourcePayload:\n  platform: git\n  link: https://git.example.com/r.git\n"
       "differentialUpload:\n  enabled: true\n",
       "source payload and differential upload cannot both be enabled"},
      {"artefact name without a matrix key", "runson: linux\nuploadArtefacts:\n  - name: r-$browser\n    path: [a]\n",
       "invalid variable artefacts name provided"},
      {"variable artefact name with combined tasks",
       "runson: linux\ncombineTasksInMatrixMode: true\nmatrix:\n  browser: [chrome]\n"
       "uploadArtefacts:\n  - name: r-$browser\n    path: [a]\n",
       "cannot have variable artefacts name with autosplit and combineTasksInMatrixMode"},
      {"variable artefact name with autosplit in 0.2",
       "version: \"0.2\"\nrunson: linux\nautosplit: true\nframework:\n  name: testng\nmatrix:\n  browser: [chrome]\n"
       "  os: [linux]\nparallelism: 1\nuploadArtefacts:\n  - name: r-$browser\n    path: [a]\n",
       "cannot have variable artefacts name with autosplit and combineTasksInMatrixMode"},
      {"region check failure is wrapped", "runson: linux\nregionConfig:\n  - region: \"\"\n    os: linux\n",
       "error validating region config: region is empty"},
  };
  // Each case runs in full even after an earlier one fails, because ExpectRefused uses EXPECT
  // rather than ASSERT.
  for (const auto& c : cases) ExpectRefused(c);
}

// Each case breaks two rules, and the expected text is the one checked first, which pins the
// order. The os name comes before the version, the executor before upload names, and the test type
// before fail-fast. The version comes before the payload link, regions before the executor, runson
// before the test type, and fail-fast before the runner executor. Reordering the checks in the
// loader changes these texts.
TEST(ValidationOrderTest, TheFirstFailingRuleInTheOrderWins) {
  const Refusal cases[] = {
      {"an unknown system before a bad version", "version: \"0.4\"\nrunson: solaris\n", "Invalid os passed in runson"},
      {"executor before upload names", "runson: linux\nexecutor: bash\nupload: [\"*.log\"]\n",
       "Invalid executor passed in yaml file"},
      {"test type before fail-fast", "runson: linux\ntestType: mocha\nfailFast:\n  maxNumberOfTests: 0\n",
       "mocha is an invalid value provided for testType."},
      {"version before payload link", "version: \"1.0\"\nrunson: linux\nsourcePayload:\n  platform: git\n",
       "Invalid version found in .quorvex.yaml"},
      {"region before executor", "runson: linux\nexecutor: bash\nregionConfig:\n  - region: eu\n    os: \"\"\n",
       "error validating region config: OS is empty"},
      {"runson before test type", "version: \"0.2\"\ntestType: mocha\n",
       "Unable to infer runson, runson is required for version 0.2"},
      {"fail-fast before runner executor", "runson: linux\nfailFast:\n  maxNumberOfTests: -1\ntestRunnerExecutor: sh\n",
       "maxNumberofTests should be greater than 0"},
  };
  for (const auto& c : cases) ExpectRefused(c);
}

// Values at the edge of each rule that must load. Version "0.3" loads with no runson, lower-case
// executors pass, and maxNumberOfTests of 1 is the lowest accepted. A version 0.1 autosplit job
// may use a variable artefact name, while the 0.2 one above is refused.
TEST(ValidationOrderTest, PassingValuesOfTheGeneralRules) {
  const std::string jobs[] = {
      "version: \"0.3\"\n",  // runson is not required
      "version: \"0.0\"\nrunson: win\n",
      "runson: linux\nexecutor: cmd\n",
      "runson: linux\nexecutor: powershell\n",
      "runson: linux\nupload: [logs/report.txt]\n",
      "runson: linux\ntestType: Selenium\n",
      "runson: linux\nfailFast:\n  maxNumberOfTests: 1\n",
      "runson: linux\ntestRunnerExecutor: bat\n",
      "runson: linux\nsourcePayload:\n  platform: git\n  link: https://git.example.com/r.git\n",
      // Hybrid jobs of version 0.1 keep one task per matrix entry.
      "runson: linux\nautosplit: true\nparallelism: 1\ntestRunnerCommand: run\n"
      "testDiscovery:\n  mode: remote\n  type: raw\n  command: ls\n"
      "matrix:\n  browser: [chrome]\n  os: [linux]\nuploadArtefacts:\n  - name: r-$browser\n    path: [a]\n",
  };
  for (const auto& job : jobs) {
    SCOPED_TRACE(job);
    Project project;
    auto [loaded, harness] = LoadText(project, job);
    // The error's own text is streamed so a failing job shows why it was refused.
    EXPECT_FALSE(loaded.Err) << loaded.Err.Error();
  }
}

// The refused value is in the log; a line that only says what the error
// says is kept from the console, and the upload's reason, which the error
// carries, is not logged a second time.
TEST(ValidationOrderTest, RefusedExecutorAndUploadNameAreLogged) {
  {
    Project project;
    // The executor refusal logs at error level with its code and different wording from the
    // returned error, and logs the refused value at debug level.
    auto [loaded, harness] = LoadText(project, "runson: linux\nexecutor: CMD\n");
    EXPECT_TRUE(harness->Logged(Level::Error,
                                "ERR::YML::VAL     Invalid yaml content: Invalid executor provided in .quorvex.yaml"));
    EXPECT_TRUE(harness->Logged(Level::Debug, "Invalid executor found : CMD"));
  }
  {
    Project project;
    // Three names with the second and third refused: no error-level line is written, and the last
    // debug line names "a,b". No line follows for "*.log", so the check stops at the first refused
    // name.
    auto [loaded, harness] = LoadText(project, "runson: linux\nupload: [ok.txt, \"a,b\", \"*.log\"]\n");
    EXPECT_TRUE(harness->logger.Messages(Level::Error).empty());
    EXPECT_EQ(harness->logger.Messages(Level::Debug).back(), "Invalid upload filename found : a,b");
  }
  {
    Project project;
    auto [loaded, harness] = LoadText(project,
                                      "runson: linux\ncombineTasksInMatrixMode: true\nmatrix:\n  browser: [chrome]\n"
                                      "uploadArtefacts:\n  - name: r-$browser\n    path: [a]\n");
    EXPECT_TRUE(harness->Logged(Level::Error, "invalid combination passed with variable artefacts name."));
    // autosplit is reported as false because the job never sets it; the debug line gives both
    // flags' values.
    EXPECT_TRUE(harness->Logged(Level::Debug, "values passed - autosplit: false and combineTasksInMatrixMode: true"));
  }
}

TEST(ValidationOrderTest, RetriesDefaultToTwoAndZeroIsOnlyAWarning) {
  const std::string kWarning =
      "retryOnFailure was given as true in config file but number of retries is specified as 0!! No retries will be "
      "made.";
  struct Case {
    std::string job;
    // nullopt means the model leaves MaxRetries unset.
    std::optional<int64_t> maxRetries;
    bool warned;
  };
  // With retries on and no count the model gets 2. An explicit 0 is kept and only warns, 5 is
  // kept, and with retries off the count stays unset.
  const Case cases[] = {
      {"retryOnFailure: true\n", 2, false},
      {"retryOnFailure: true\nmaxRetries: 0\n", 0, true},
      {"retryOnFailure: true\nmaxRetries: 5\n", 5, false},
      {"retryOnFailure: false\n", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    Project project;
    // runson is prefixed so that only the retry keys differ between cases.
    auto [loaded, harness] = LoadText(project, "runson: linux\n" + c.job);
    // ASSERT rather than EXPECT, because the model is dereferenced on the next line.
    ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
    EXPECT_EQ(loaded.Model->MaxRetries, c.maxRetries);
    EXPECT_EQ(harness->Logged(Level::Warn, kWarning), c.warned);
  }
}

// The limit is the preference when it is non-zero, else 150. For example, 200 with no preference
// becomes 150 and warns. 200 with preference 300 stays 200, so a preference may lift the limit
// above 150. 120 with preference 100 becomes 100. A value equal to the limit, such as 150, neither
// changes nor warns. When a preference caps testSuiteTimeout, the warning spells the key
// "TestSuiteTimeout".
TEST(ValidationOrderTest, TimeOutsAreCappedAtOneHundredFiftyOrThePreference) {
  struct Case {
    std::string key;
    int64_t value;
    int64_t preference;
    int64_t want;
    std::string warning;  // empty: none
  };
  // The warning names the key and states the limit twice, e.g. "set within 60 min. Overriding the
  // specified value to 60 min."
  auto text = [](std::string name, int64_t n) {
    return "Please ensure the value of " + name + " is set within " + std::to_string(n) +
           " min. Overriding the specified value to " + std::to_string(n) + " min.";
  };
  const Case cases[] = {
      {"testSuiteTimeout", 200, 0, 150, text("testSuiteTimeout", 150)},
      {"testSuiteTimeout", 200, 300, 200, ""},
      {"testSuiteTimeout", 120, 100, 100, text("TestSuiteTimeout", 100)},
      {"testSuiteTimeout", 150, 0, 150, ""},
      {"globalTimeout", 151, 0, 150, text("globalTimeout", 150)},
      {"globalTimeout", 90, 60, 60, text("globalTimeout", 60)},
      {"globalTimeout", 400, 500, 400, ""},
      {"testSuiteStep", 200, 0, 150, text("testSuiteStep", 150)},
      {"testSuiteStep", 50, 30, 30, text("testSuiteStep", 30)},
      {"testSuiteStep", 20, 30, 20, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + std::to_string(c.value) + " / " + std::to_string(c.preference));
    Project project;
    auto [loaded, harness] =
        LoadWith(project, "runson: linux\n" + c.key + ": " + std::to_string(c.value) + "\n", [&](LoaderHarness& h) {
          h.preferences.TestSuiteTimeout = c.key == "testSuiteTimeout" ? c.preference : 0;
          h.preferences.GlobalTimeout = c.key == "globalTimeout" ? c.preference : 0;
          h.preferences.TestSuiteStepTimeout = c.key == "testSuiteStep" ? c.preference : 0;
        });
    ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
    const models::ZentrailYamlConfig& m = *loaded.Model;
    // The keys map to the fields TestSuiteTimeout, GlobalTimeout and TestSuiteStep; the last one's
    // preference is named TestSuiteStepTimeout.
    const int64_t got = c.key == "testSuiteTimeout" ? m.TestSuiteTimeout
                        : c.key == "globalTimeout"  ? m.GlobalTimeout
                                                    : m.TestSuiteStep;
    EXPECT_EQ(got, c.want);
    const auto warnings = harness->logger.Messages(Level::Warn);
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty());
    } else {
      // Exactly one warning is expected, so the two keys the job leaves out must add none.
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    }
  }
}

TEST(ValidationOrderTest, UntrackedRunWarnsThatALocalAfterAllWillNotRun) {
  const std::string kWarning =
      "[Warning]: NoTrackJob is set to true and afterAll mode is local. AfterAll will not be executed.";
  struct Case {
    std::string mode;
    bool noTrack;
    bool warned;
  };
  // The mode "\"\"" is written quoted so the YAML value is an empty string rather than null. Only
  // a local afterAll on an untracked job warns.
  const Case cases[] = {{"local", true, true}, {"local", false, false}, {"remote", true, false}, {"\"\"", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + (c.noTrack ? " untracked" : " tracked"));
    Project project;
    auto [loaded, harness] =
        LoadWith(project, "runson: linux\nglobalPost:\n  mode: " + c.mode + "\n  commands: [echo done]\n",
                 [&](LoaderHarness& h) { h.cfg.NoTrackJob = c.noTrack; });
    ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
    EXPECT_EQ(harness->Logged(Level::Warn, kWarning), c.warned);
  }
}

}  // namespace
}  // namespace quorvex::yamlconfigmanager
