// `${NAME}` substitution as the loaded model shows it: the sources and their
// precedence, strict mode, lists that multiply out, cycles and the size cap,
// and the rewrites of the decoded model that belong to substitution.
#include <gtest/gtest.h>

#include "yamlconfigmanager_test_support.h"

namespace quorvex::yamlconfigmanager {
namespace {

// Strict mode ends the load with this exact text, however many names are unresolved.
constexpr std::string_view kUnresolved =
    "Invalid yaml content: Environment variable not set against the variable given in .quorvex.yaml";

// `vars` is added to the job file as is, `env` becomes the loader's whole environment, and `flags`
// are --vars entries, each a name with one or more values.
struct SourceCase {
  std::string name;
  std::string vars;                        // the job file's `vars:` section, "" for none
  std::map<std::string, std::string> env;  // the loader's environment
  std::vector<config::Var> flags;          // --vars
  std::string runner;                      // testRunnerCommand as written
  std::string want;
};

// --vars wins over the file's variables, and these win over the environment; a list is joined with
// commas, and a value that refers to a list gives one value per item.
TEST(SubstitutionTest, EverySourceInItsOrderOfPrecedence) {
  const SourceCase cases[] = {
      {"file variable", "vars:\n  A: file\n", {}, {}, "run ${A}", "run file"},
      {"environment when no variable", "", {{"A", "env"}}, {}, "run ${A}", "run env"},
      {"file variable wins over environment", "vars:\n  A: file\n", {{"A", "env"}}, {}, "run ${A}", "run file"},
      {"--vars wins over file", "vars:\n  A: file\n", {{"A", "env"}}, {{"A", {"flag"}}}, "run ${A}", "run flag"},
      {"--vars list joined", "", {}, {{"A", {"x", "y"}}}, "run ${A}", "run x,y"},
      {"empty variable hides environment", "vars:\n  A: \"\"\n", {{"A", "env"}}, {}, "run [${A}]", "run []"},
      {"empty environment is no value", "", {{"A", ""}}, {}, "run ${A}", "run ${A}"},
      {"unresolved stays as written", "", {}, {}, "run ${NOPE}", "run ${NOPE}"},
      {"number and boolean in their text form", "vars:\n  N: 5\n  B: true\n", {}, {}, "n=${N} b=${B}", "n=5 b=true"},
      {"list joined in place", "vars:\n  OS: [win, linux]\n", {}, {}, "on ${OS}", "on win,linux"},
      {"list of numbers as a list of texts", "vars:\n  N: [1, 2]\n", {}, {}, "x-${N}", "x-1,2"},
      {"list of booleans and numbers", "vars:\n  M: [true, 2.5]\n", {}, {}, "${M}", "true,2.5"},
      {"numbers multiply out in a value", "vars:\n  N: [1, 2]\n  X: x-${N}\n", {}, {}, "${X}", "x-1,x-2"},
      {"value with a reference multiplies out", "vars:\n  A: [\"1\", \"2\"]\n  X: x-${A}\n", {}, {}, "${X}", "x-1,x-2"},
      {"cartesian order",
       "vars:\n  A: [a1, a2]\n  B: [b1, b2]\n  C: ${A}-${B}\n",
       {},
       {},
       "${C}",
       "a1-b1,a2-b1,a1-b2,a2-b2"},
      {"variable name with a reference",
       "vars:\n  ${ENV}_URL: http://qa\n",
       {{"ENV", "qa"}},
       {},
       "${qa_URL}",
       "http://qa"},
      {"variable reaching the environment", "vars:\n  H: ${HOSTNAME}/x\n", {{"HOSTNAME", "box"}}, {}, "${H}", "box/x"},
      {"replacement is not scanned again", "", {{"A", "${B}"}, {"B", "b"}}, {}, "${A}", "${B}"},
      {"secrets references pass through", "", {}, {}, "echo ${{ .secrets.TOKEN }}", "echo ${{ .secrets.TOKEN }}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    // `testRunnerCommand` is single-quoted, so YAML keeps `${...}` and brackets as plain text.
    project.Write("quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\n" + c.vars +
                                      "testRunnerCommand: '" + c.runner + "'\n");
    LoaderHarness harness(project);
    harness.env.vars = c.env;
    harness.cfg.Vars = c.flags;
    // The cartesian case varies A fastest: a1-b1, a2-b1, a1-b2, a2-b2.
    auto loaded = harness.Load();
    ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
    // The environment value "${B}" is put in as is and not scanned again, so the result is "${B}"
    // and not "b".
    EXPECT_EQ(loaded.Model->TestRunnerCommand, c.want);
  }
}

// A substituted value may be a secret: an error or a line of the load that
// quotes a field names the reference that stood in the job file's line
// instead, whatever the value's source (the environment, --vars, the job
// file's own `vars`) and at every level, debug included.
TEST(SubstitutionTest, ErrorsAndLinesQuoteTheJobFileAsWritten) {
  struct Case {
    std::string name;
    std::string line;  // after the version and what splitting needs
    std::map<std::string, std::string> env;
    std::vector<config::Var> flags;
    std::string code;
    // `shown` is a quote of the job file's text, such as "`${QVX_SEC}`", and never the value it
    // stands for.
    std::string hidden;  // must appear nowhere
    std::string shown;   // must appear in the error and the log
  };
  const Case cases[] = {
      {"environment",
       "parallelism: ${QVX_SEC}\n",
       {{"QVX_SEC", "hunter2-env"}},
       {},
       "ERR::PAR::ZR_YAML",
       "hunter2-env",
       "`${QVX_SEC}`"},
      {"--vars",
       "retryOnFailure: ${FLAGGED}\n",
       {},
       {{"FLAGGED", {"hunter2-flag"}}},
       "ERR::PAR::ZR_YAML",
       "hunter2-flag",
       "${FLAGGED}"},
      {"a variable of the file",
       "vars:\n  TOK: hunter2-file\nparallelism: ${TOK}\n",
       {},
       {},
       "ERR::PAR::ZR_YAML",
       "hunter2-file",
       "`${TOK}`"},
      {"through a variable of the file",
       "vars:\n  WRAP: pre-${QVX_SEC}\nparallelism: ${WRAP}\n",
       {{"QVX_SEC", "hunter2-deep"}},
       {},
       "ERR::PAR::ZR_YAML",
       "hunter2-deep",
       "`${WRAP}`"},
      {"within a longer text",
       "executor: \"x-${QVX_SEC}-y\"\n",
       {{"QVX_SEC", "hunter2-part"}},
       {},
       "ERR::YML::VAL",
       "hunter2-part",
       "Invalid executor found : x-${QVX_SEC}-y"},
      // The first of the values joined in the job file's text, once runson
      // is split at its commas.
      {"one of several values",
       "vars:\n  OS: [hunter2-os, linux]\nrunson: ${OS}\n",
       {},
       {},
       "ERR::YML::VAL",
       "hunter2-os",
       "Invalid os: ${OS}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    // Only the runson case writes its own runson line; every other case gets `runson: linux`.
    const std::string runson = c.line.find("runson:") == std::string::npos ? "runson: linux\n" : "";
    project.Write("quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY + runson + c.line);
    LoaderHarness harness(project);
    harness.env.vars = c.env;
    harness.cfg.Vars = c.flags;
    auto loaded = harness.Load();
    ASSERT_TRUE(loaded.Err);
    const std::string text = loaded.Err.Error();
    // Each error must carry its code, whether parsing failed on a number or validation failed on a
    // text.
    EXPECT_TRUE(errs::HasCode(loaded.Err, c.code)) << text;
    EXPECT_EQ(text.find(c.hidden), std::string::npos) << text;
    // The reference only needs to appear once, either in the error or in any log line, but the
    // value may appear in neither.
    bool shown = text.find(c.shown) != std::string::npos;
    // Every level is searched, debug included, so no log line may quote the value.
    for (const auto& entry : harness.logger.Entries()) {
      EXPECT_EQ(entry.message.find(c.hidden), std::string::npos) << entry.message;
      shown = shown || entry.message.find(c.shown) != std::string::npos;
    }
    EXPECT_TRUE(shown) << text;
  }
}

TEST(SubstitutionTest, AValueWithALineBreakIsWarnedOfByItsReference) {
  Project project;
  project.Write("quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\nimage: \"${NOTE}\"\n");
  LoaderHarness harness(project);
  harness.env.vars = {{"NOTE", "two\n    lines"}};
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  // The warning names `${NOTE}`, and the loop after it checks that no warning quotes "two", the
  // start of the value.
  EXPECT_TRUE(harness.Logged(lumber::Level::Warn, "The value substituted for ${NOTE} holds a line break"));
  for (const auto& message : harness.logger.Messages(lumber::Level::Warn)) {
    EXPECT_EQ(message.find("two"), std::string::npos) << message;
  }
}

TEST(SubstitutionTest, PrePassRecordHoldsEveryVariableExpanded) {
  Project project;
  project.Write("quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY
                                "runson: linux\nvars:\n  A: [\"1\", \"2\"]\n  X: x-${A}\n  N: 5\n");
  LoaderHarness harness(project);
  harness.cfg.Vars = {{"F", {"f1", "f2"}}};
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  // X gives one value per item of A, here "x-1" and "x-2".
  EXPECT_EQ(loaded.PrePass.VarsWithBackwardSupport("X"), (models::TextList{"x-1", "x-2"}));
  // A single number is kept as a list with one text item: 5 becomes ["5"].
  EXPECT_EQ(loaded.PrePass.Vars.at("N"), support::Value(models::TextList{"5"}));
  EXPECT_EQ(loaded.PrePass.VarsWithBackwardSupport("F"), (models::TextList{"f1", "f2"}));
  // The model's variables are the same expanded record that the pre-pass holds.
  EXPECT_EQ(loaded.Model->Vars, loaded.PrePass.Vars);
}

// Both names are logged as errors before the load fails, so one run shows every unresolved name.
TEST(SubstitutionTest, StrictModeFailsOnEveryUnresolvedNameAfterLoggingThemAll) {
  Project project;
  project.Write("quorvex.yaml",
                "version: \"0.2\"\n" QVX_SPLIT_READY "strict: true\nrunson: ${ONE}\ntestRunnerCommand: ${TWO}\n");
  LoaderHarness harness(project);
  auto loaded = harness.Load();
  EXPECT_EQ(CodedOf(loaded.Err), (Coded{"ERR::YML::VAL", std::string(kUnresolved), {}}));
  // A strict failure gives back no model at all.
  EXPECT_EQ(loaded.Model, nullptr);
  EXPECT_TRUE(harness.Logged(lumber::Level::Error, "Environment variable not set against the variable- ONE"));
  EXPECT_TRUE(harness.Logged(lumber::Level::Error, "Environment variable not set against the variable- TWO"));
}

// Without `strict`, the reference stays as written, and only a debug line notes it.
TEST(SubstitutionTest, WithoutStrictModeAnUnresolvedNameIsOnlyADebugLine) {
  Project project;
  project.Write("quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\nimage: ${ONE}\n");
  LoaderHarness harness(project);
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  EXPECT_EQ(loaded.Model->Image, "${ONE}");
  EXPECT_TRUE(harness.Logged(lumber::Level::Debug, "Environment variable not set against the variable - ONE"));
  EXPECT_TRUE(harness.logger.Messages(lumber::Level::Error).empty());
}

TEST(SubstitutionTest, StrictModeInsideVariableValuesIsOnlyLogged) {
  Project project;
  // Given on the command line: a reference in the file's own text would be
  // substituted, and fail, as part of that text.
  project.Write("quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY
                                "runson: linux\nstrict: true\nvars:\n  A: a\ntestRunnerCommand: ${X}\n");
  LoaderHarness harness(project);
  harness.cfg.Vars = {{"X", {"${A}-${NOPE}"}}};
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  // `${A}` inside a --vars value resolves to "a"; `${NOPE}` stays, and strict mode only logs it
  // here.
  EXPECT_EQ(loaded.Model->TestRunnerCommand, "a-${NOPE}");
  EXPECT_TRUE(harness.Logged(lumber::Level::Error, "Environment variable not set against the variable- NOPE"));
}

TEST(SubstitutionTest, CyclesStopWithAnErrorNamingTheCycle) {
  struct Case {
    std::string vars;
    std::string cycle;
  };
  // A reference inside a list item counts too: in the third case, B's second item leads on to C
  // and back to A.
  const Case cases[] = {
      {"  A: ${A}\n", "A -> A"},
      {"  A: x-${B}\n  B: ${A}\n", "A -> B -> A"},
      {"  A: ${B}\n  B: [\"1\", \"${C}\"]\n  C: ${A}\n", "A -> B -> C -> A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cycle);
    Project project;
    project.Write("quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\nvars:\n" + c.vars);
    LoaderHarness harness(project);
    auto loaded = harness.Load();
    ASSERT_TRUE(loaded.Err);
    EXPECT_EQ(
        CodedOf(loaded.Err),
        (Coded{"ERR::YML::VAL", "Invalid yaml content: Variables refer to each other in a cycle: " + c.cycle, {}}));
  }
}

TEST(SubstitutionTest, ExpansionBeyondTheCapStops) {
  // 20 x 20 x 20 x 20 = 160,000 combinations.
  std::string list = "[";
  // This builds ["0", "1", …, "19"], each item quoted so that it is text.
  for (int i = 0; i < 20; ++i) list += (i ? ", \"" : "\"") + std::to_string(i) + "\"";
  list += "]";
  Project project;
  project.Write("quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\nvars:\n  A: " + list + "\n  B: " +
                                    list + "\n  C: " + list + "\n  D: " + list + "\n  X: ${A}${B}${C}${D}\n");
  LoaderHarness harness(project);
  auto loaded = harness.Load();
  ASSERT_TRUE(loaded.Err);
  EXPECT_EQ(CodedOf(loaded.Err).code, "ERR::YML::VAL");
  EXPECT_NE(loaded.Err.Error().find("gives more than 10000 values"), std::string::npos) << loaded.Err.Error();

  // 100 x 100 stays within the cap.
  std::string hundred = "[";
  for (int i = 0; i < 100; ++i) hundred += (i ? ", \"" : "\"") + std::to_string(i) + "\"";
  hundred += "]";
  project.Write("quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\nvars:\n  A: " + hundred +
                                    "\n  B: " + hundred + "\n  X: ${A}${B}\n");
  // The same harness loads again and reads the rewritten file.
  loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  // 100 × 100 gives exactly 10000 values, and that passes, so only more than 10000 is refused.
  EXPECT_EQ(loaded.PrePass.VarsWithBackwardSupport("X").size(), 10000u);
}

TEST(SubstitutionTest, SettingsAreSubstitutedBeforeTheyAreUsed) {
  Project project;
  project.Write("quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\nvars:\n  TEAM: [core, web]\n");
  LoaderHarness harness(project);
  harness.cfg.JobLabel = "${TEAM}, nightly";
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  // The list joins as "core,web", and the flag becomes "core,web, nightly" before it is split and
  // trimmed into three labels.
  EXPECT_EQ(loaded.Model->JobLabel, (models::TextList{"core", "web", "nightly"}));
}

TEST(SubstitutionTest, ListsAreSplitAgainAfterDecoding) {
  Project project;
  project.Write("quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY
                                "vars:\n  OS: [win, linux]\n  L: [a, b]\n"
                                "runson: ${OS}\nworkingDirectory: ${L}\njobLabel: [\"${L}\"]\n"
                                "matrix:\n  browser: [\"${L}\", c]\n");
  LoaderHarness harness(project);
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  // `${OS}` becomes "win,linux", and since runson holds one system, only the first part, "win", is
  // kept.
  EXPECT_EQ(loaded.Model->Runson, "win");
  EXPECT_EQ(loaded.Model->WorkingDirectory, "a");
  // A single list item with a reference splits into one item per value: ["${L}"] gives a, b, and
  // in the matrix, ["${L}", c] gives a, b, c.
  EXPECT_EQ(loaded.Model->JobLabel, (models::TextList{"a", "b"}));
  EXPECT_EQ(loaded.Model->Matrix.at("browser"), (models::TextList{"a", "b", "c"}));
}

TEST(SubstitutionTest, UserAndKeyComeFromTheCommandLine) {
  struct Case {
    std::string file;
    std::string flagUser, flagKey;
    std::string user, key;
  };
  // A reference without braces is filled from the flag; a file value with no reference is replaced
  // whole; empty flags keep the file's values.
  const Case cases[] = {
      {"user: $QZ_USER-ci\nkey: k-$QZ_KEY\n", "alice", "sk", "alice-ci", "k-sk"},
      {"user: bob\nkey: old\n", "alice", "sk", "alice", "sk"},
      {"user: bob\nkey: old\n", "", "", "bob", "old"},
  };
  for (const auto& c : cases) {
    Project project;
    project.Write("quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\n" + c.file);
    LoaderHarness harness(project);
    harness.cfg.User = c.flagUser;
    harness.cfg.Key = c.flagKey;
    auto loaded = harness.Load();
    ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
    EXPECT_EQ(loaded.Model->User, c.user);
    EXPECT_EQ(loaded.Model->Key, c.key);
  }
}

TEST(SubstitutionTest, WindowsMatrixEscapesAngleBrackets) {
  Project project;
  project.Write("quorvex.yaml",
                "version: \"0.1\"\nrunson: linux\nmatrix:\n  os: [win]\n"
                "pre: [\"a > b\"]\npost: [\"c < d\"]\ntestSuites: [\"x>y\"]\n"
                "env:\n  K<: v>\ntestRunnerCommand: r > out\n"
                "testDiscovery:\n  type: raw\n  mode: static\n  command: ls > list\n");
  LoaderHarness harness(project);
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  const auto& model = *loaded.Model;
  // The field the file calls `testSuites` is read into `TestSuits`, and its text is escaped like
  // every other command field.
  EXPECT_EQ(model.TestSuits, models::TextList{"x^>y"});
  // Both the keys and the values of `env` are escaped.
  EXPECT_EQ(model.Env, (models::TextMap{{"K^<", "v^>"}}));
  EXPECT_EQ(model.TestRunnerCommand, "r ^> out");
  EXPECT_EQ(model.TestDiscovery.at("command"), support::Value("ls ^> list"));

  project.Write("quorvex.yaml", "version: \"0.1\"\nrunson: win\ntestRunnerCommand: r > out\n");
  loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  // runson win with no matrix leaves ">" as it is.
  EXPECT_EQ(loaded.Model->TestRunnerCommand, "r > out");  // only the matrix decides
}

TEST(SubstitutionTest, ReadyMadeArchiveRefusesAnyReference) {
  Project project;
  const std::string zip =
      project.Zip("payload.zip", {{"quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY "runson: ${NOWHERE}\n"}});
  LoaderHarness harness(project);
  harness.cfg.UseZip = zip;
  auto loaded = harness.Load();
  // Any reference in a job file inside a ready-made archive fails with the archive's code, even in
  // a job without `strict`.
  EXPECT_EQ(CodedOf(loaded.Err).code, "ERR::ZIP::WRITE");
}

}  // namespace
}  // namespace quorvex::yamlconfigmanager
