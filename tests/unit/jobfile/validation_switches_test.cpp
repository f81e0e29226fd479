// The early rule sets of the validation: the global pre/post modes with their
// defaults, the runtime list (add-ons, languages and their aliases, duplicate
// canonical names), and the Appium and tunnel switches in their three forms.
// Rules are tested on models; the forms of the switches and the order of the
// steps through whole loads.
#include <gtest/gtest.h>

#include "jobfile/yamlconfigmanager/switch_rules.h"
#include "yamlconfigmanager_test_support.h"

namespace quorvex::yamlconfigmanager {
namespace {

using testing::Outcome;
using testing::Passes;
using testing::Rule;
using Model = models::ZentrailYamlConfig;

// validateGlobalPrePostMode accepts only the exact lowercase "remote" and "local", refuses remote
// for ios/xcui and android/espresso, and fills an empty mode in place: local for those two
// frameworks, remote for any other name, including an empty one.
TEST(GlobalModeRulesTest, ModesAndTheirDefaults) {
  struct Case {
    std::string framework;
    std::string mode;
    Coded want;
    std::string after;
  };
  const Case cases[] = {
      {"ios/xcui", "remote", Rule("global-pre/post in remote mode is not supported for ios/xcui framework"), "remote"},
      {"android/espresso", "remote",
       Rule("global-pre/post in remote mode is not supported for android/espresso framework"), "remote"},
      {"maven/testng", "Local", Rule("Invalid mode for global-pre/post, allowed: remote, local"), "Local"},
      {"ios/xcui", "REMOTE", Rule("Invalid mode for global-pre/post, allowed: remote, local"), "REMOTE"},
      {"maven/testng", "local", Passes(), "local"},
      {"ios/xcui", "local", Passes(), "local"},
      {"maven/testng", "remote", Passes(), "remote"},
      {"ios/xcui", "", Passes(), "local"},
      {"android/espresso", "", Passes(), "local"},
      {"maven/testng", "", Passes(), "remote"},
      {"", "", Passes(), "remote"},
      {"IOS/XCUI", "", Passes(), "remote"},  // the framework names compare exactly
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.framework + " / " + c.mode);
    Model model;
    model.Framework.Name = c.framework;
    // The mode is passed by reference so the default written into it can be checked.
    std::string mode = c.mode;
    EXPECT_EQ(Outcome(validateGlobalPrePostMode(model, mode)), c.want);
    // A refused or given mode is left as written; only an empty one is replaced.
    EXPECT_EQ(mode, c.after);
  }
}

// A runtime entry with no options; the designated initializers follow the member order.
models::Runtime Entry(std::string language, std::string version, std::vector<models::Addons> addons = {}) {
  return {.Language = std::move(language), .Version = std::move(version), .Addons = std::move(addons), .Opts = {}};
}

// ValidateRuntime walks the entries in order and reports the first fault. Error texts render the
// entry as {language version [add-ons] map[options]} with options sorted by key, and a duplicate
// is named by its canonical language, so node, nodejs and javascript all count as nodejs.
TEST(RuntimeRulesTest, EachRuleWithItsText) {
  models::Runtime withOpts = Entry("java", "", {{"maven", ""}});
  // Options given as z then a appear in the error text as a:true z:1.
  withOpts.Opts = {{"z", support::Value("1")}, {"a", support::Value(true)}};
  struct Case {
    std::string name;
    models::Runtimes runtimes;
    Coded want;
  };
  const Case cases[] = {
      {"add-on without a name",
       {Entry("java", "11", {{"", "3.9"}})},
       Rule("Addon name is not specified for runtime: {java 11 [{ 3.9}] map[]}")},
      {"add-on without a version",
       {Entry("", "", {{"chrome", "120"}, {"maven", ""}})},
       Rule("Addon maven version is not specified for runtime: {  [{chrome 120} {maven }] map[]}")},
      {"options shown sorted",
       {withOpts},
       Rule("Addon maven version is not specified for runtime: {java  [{maven }] map[a:true z:1]}")},
      {"add-ons checked before the language",
       {Entry("cobol", "1", {{"", ""}})},
       Rule("Addon name is not specified for runtime: {cobol 1 [{ }] map[]}")},
      {"nothing given", {Entry("", "")}, Rule("runtime language / add-ons is not specified or invalid for runtime: ")},
      {"version without language",
       {Entry("", "11")},
       Rule("runtime language / add-ons is not specified or invalid for runtime: ")},
      {"add-ons and a version without language",
       {Entry("", "11", {{"maven", "3"}})},
       Rule("runtime version is specified but not runtime language.\n\t\t Please provide a valid value for language "
            "eg: \"node\", \"python\", \"java\"")},
      {"language without version",
       {Entry("java", "")},
       Rule("runtime version is not specified or invalid. Please provide a valid value eg: \"8.11\", \"9.0\", "
            "\"10.0\"")},
      {"unknown language", {Entry("cobol", "85")}, Rule("Invalid runtime language cobol specified")},
      {"languages compare exactly", {Entry("Java", "11")}, Rule("Invalid runtime language Java specified")},
      {"an alias and its canonical name",
       {Entry("nodejs", "18"), Entry("node", "20")},
       Rule("Duplicate runtime language nodejs specified")},
      {"two aliases",
       {Entry("node", "18"), Entry("javascript", "20")},
       Rule("Duplicate runtime language nodejs specified")},
      {"the same language twice",
       {Entry("python", "3.11"), Entry("java", "17"), Entry("python", "3.12")},
       Rule("Duplicate runtime language python specified")},
      {"a later entry's fault after a good one",
       {Entry("java", "17"), Entry("ruby", "")},
       Rule("runtime version is not specified or invalid. Please provide a valid value eg: \"8.11\", \"9.0\", "
            "\"10.0\"")},
      {"every known language once",
       {Entry("java", "17"), Entry("ruby", "3"), Entry("dotnet", "8"), Entry("python", "3"), Entry("javascript", "20"),
        Entry("katalon", "9"), Entry("ingenious", "1")},
       Passes()},
      {"add-ons alone",
       {Entry("", "", {{"chrome", "120"}, {"maven", "3.9"}}), Entry("", "", {{"git", "2"}})},
       Passes()},
      {"no runtimes", {}, Passes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(ValidateRuntime(c.runtimes)), c.want);
  }
}

// RuntimeValue prints nested maps with sorted keys, and lists as space-separated items in
// brackets.
TEST(RuntimeRulesTest, TheEntryRendersItsFourFieldsInBraces) {
  EXPECT_EQ(support::Sprintf("%v", RuntimeValue(Entry("java", "11"))), "{java 11 [] map[]}");
  models::Runtime nested = Entry("python", "3.12", {{"pip", "24"}});
  nested.Opts = {{"env", support::Value(support::Value::Map{{"B", 2}, {"A", "x"}})},
                 {"flags", support::Value(support::Value::List{"-q", "-v"})}};
  EXPECT_EQ(support::Sprintf("%v", RuntimeValue(nested)),
            "{python 3.12 [{pip 24}] map[env:map[A:x B:2] flags:[-q -v]]}");
}

// A switch holding text, the form a $ reference keeps; Bool below holds a boolean, and a
// default-constructed value means the switch was not given.
models::ReferenceBool Text(std::string text) {
  models::ReferenceBool value;
  value.SetValue(support::Value(std::move(text)));
  return value;
}

models::ReferenceBool Bool(bool on) {
  models::ReferenceBool value;
  value.SetValue(support::Value(on));
  return value;
}

// ValidateAppium passes booleans and absent values. Text must reference a matrix key with $, only
// the first reference counts, and every listed value must be exactly "true" or "false". Combined
// tasks refuse any text, referenced or not.
TEST(SwitchRulesTest, AppiumAsAMatrixReference) {
  struct Case {
    std::string name;
    models::ReferenceBool appium;
    models::TextListMap matrix;
    bool combine;
    Coded want;
  };
  const Case cases[] = {
      {"a boolean", Bool(true), {}, true, Passes()},
      {"not given", {}, {}, true, Passes()},
      {"reference to true and false", Text("$useAppium"), {{"useAppium", {"true", "false"}}}, false, Passes()},
      {"the first reference counts", Text("x $a and $b"), {{"a", {"true"}}}, false, Passes()},
      {"with combined tasks",
       Text("$useAppium"),
       {{"useAppium", {"true"}}},
       true,
       Rule("$* not supported for non-TestSuites keys when 'CombineTasksInMatrixMode'==true")},
      {"with combined tasks, no reference",
       Text("yes"),
       {},
       true,
       Rule("$* not supported for non-TestSuites keys when 'CombineTasksInMatrixMode'==true")},
      {"no reference", Text("yes"), {}, false, Rule("Invalid value 'yes' for appium")},
      {"a lone dollar", Text("$"), {}, false, Rule("Invalid value '$' for appium")},
      {"unknown key",
       Text("$useAppium"),
       {{"browser", {"true"}}},
       false,
       Rule("Matrix variable 'useAppium' not found")},
      {"empty list", Text("$useAppium"), {{"useAppium", {}}}, false, Rule("Matrix variable 'useAppium' is empty")},
      {"value other than true or false",
       Text("$useAppium"),
       {{"useAppium", {"true", "yes"}}},
       false,
       Rule("Invalid value 'yes' for matrix variable 'useAppium'")},
      {"values compare exactly",
       Text("$useAppium"),
       {{"useAppium", {"True"}}},
       false,
       Rule("Invalid value 'True' for matrix variable 'useAppium'")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Model model;
    model.Appium = c.appium;
    model.Matrix = c.matrix;
    model.CombineTasksInMatrixMode = c.combine;
    EXPECT_EQ(Outcome(ValidateAppium(model)), c.want);
  }
}

// Any text is refused, even one naming an environment variable; a boolean or no value passes.
TEST(SwitchRulesTest, TunnelKeptAsTextIsRefused) {
  EXPECT_EQ(Outcome(ValidateTunnel(Text("$TUNNEL"))),
            Rule("Invalid value for tunnel: '$TUNNEL' , requires bool value or define env variable"));
  EXPECT_EQ(Outcome(ValidateTunnel(Bool(false))), Passes());
  EXPECT_EQ(Outcome(ValidateTunnel({})), Passes());
}

// Loads `text` with these variables in the loader's environment.
testing::Loaded LoadText(const Project& project, std::string_view text, std::map<std::string, std::string> env) {
  // The variables are moved into the harness's environment before the load runs.
  return testing::LoadWith(project, text, [&env](LoaderHarness& harness) { harness.env.vars = std::move(env); });
}

// Whole loads: a bare $TUNNEL stays text and is refused even though TUNNEL is set, while ${TUNNEL}
// is replaced from the environment and passes. A single runtime mapping is checked like a
// one-entry list.
TEST(SwitchRulesTest, TheFormsOfTheSwitchesInAJobFile) {
  struct Case {
    std::string name;
    std::string job;
    std::map<std::string, std::string> env;
    Coded want;
  };
  const Case cases[] = {
      {"tunnel as a text reference",
       "runson: linux\ntunnel: $TUNNEL\n",
       {{"TUNNEL", "true"}},
       Rule("Invalid value for tunnel: '$TUNNEL' , requires bool value or define env variable")},
      {"tunnel as a braced reference", "runson: linux\ntunnel: ${TUNNEL}\n", {{"TUNNEL", "true"}}, Passes()},
      {"appium from a matrix variable",
       "runson: linux\nappium: $useAppium\nmatrix:\n  useAppium: [\"true\", \"false\"]\n",
       {},
       Passes()},
      {"appium from a matrix variable with another value",
       "runson: linux\nappium: $useAppium\nmatrix:\n  useAppium: [\"yes\"]\n",
       {},
       Rule("Invalid value 'yes' for matrix variable 'useAppium'")},
      {"runtime as one mapping",
       "runson: linux\nruntime:\n  language: Java\n  version: \"11\"\n",
       {},
       Rule("Invalid runtime language Java specified")},
      {"runtime add-on shown with its entry",
       "runson: linux\nruntime:\n  - language: java\n    version: \"11\"\n    addons:\n      - name: maven\n",
       {},
       Rule("Addon maven version is not specified for runtime: {java 11 [{maven }] map[]}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    auto [loaded, harness] = LoadText(project, c.job, c.env);
    EXPECT_EQ(Outcome(loaded.Err), c.want);
  }
}

// Each job breaks two rules, and the one reported shows which step runs first: pre/post mode
// before runson's system, globalPre before globalPost, runtimes and appium before tunnel, the
// switches before the missing runson, and the version before the switches. A step without commands
// has its mode left unchecked.
TEST(SwitchRulesTest, StepsRunInTheirOrder) {
  struct Case {
    std::string name;
    std::string job;
    Coded want;
  };
  const Case cases[] = {
      {"pre/post mode before the systems", "runson: solaris\nglobalPre:\n  mode: Local\n  commands: [a]\n",
       Rule("Invalid mode for global-pre/post, allowed: remote, local")},
      {"pre mode before post mode",
       "runson: linux\nframework:\n  name: ios/xcui\nglobalPost:\n  mode: x\n  commands: [a]\n"
       "globalPre:\n  mode: remote\n  commands: [b]\n",
       Rule("global-pre/post in remote mode is not supported for ios/xcui framework")},
      {"a step without commands keeps any mode", "runson: linux\nglobalPre:\n  mode: x\n", Passes()},
      {"runtimes before the switches", "runson: linux\ntunnel: $T\nruntime:\n  language: cobol\n  version: \"1\"\n",
       Rule("Invalid runtime language cobol specified")},
      {"appium before tunnel", "runson: linux\ntunnel: $T\nappium: $flag\n", Rule("Matrix variable 'flag' not found")},
      {"switches before the runson rule", "version: \"0.1\"\ntunnel: $T\n",
       Rule("Invalid value for tunnel: '$T' , requires bool value or define env variable")},
      {"the version before the switches", "version: \"0.9\"\nrunson: linux\ntunnel: $T\n",
       Rule("Invalid version found in .quorvex.yaml")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    auto [loaded, harness] = LoadText(project, c.job);
    EXPECT_EQ(Outcome(loaded.Err), c.want);
  }
}

// With job tracking off, empty pre/post modes are filled from the framework before the loader
// warns about a local afterAll mode, so the ios/xcui job defaults to local and gets the warning. A
// step without commands keeps its mode as written, and an omitted globalPre stays empty.
TEST(SwitchRulesTest, DefaultModesReachTheModelBeforeTheUntrackedWarning) {
  struct Case {
    std::string job;
    std::string pre;
    std::string post;
    bool warned;
  };
  const Case cases[] = {
      {"runson: linux\nframework:\n  name: ios/xcui\nglobalPre:\n  commands: [a]\nglobalPost:\n  commands: [b]\n",
       "local", "local", true},
      {"runson: linux\nframework:\n  name: maven/testng\nglobalPre:\n  commands: [a]\nglobalPost:\n  commands: [b]\n",
       "remote", "remote", false},
      {"runson: linux\nglobalPost:\n  mode: local\n", "", "local", true},  // no commands: the mode as written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    Project project;
    project.Write("quorvex.yaml", c.job);
    LoaderHarness harness(project);
    harness.cfg.NoTrackJob = true;
    auto loaded = harness.Load();
    ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
    EXPECT_EQ(loaded.Model->GlobalPre.Mode, c.pre);
    EXPECT_EQ(loaded.Model->GlobalPost.Mode, c.post);
    EXPECT_EQ(harness.Logged(lumber::Level::Warn, "afterAll mode is local"), c.warned);
  }
}

}  // namespace
}  // namespace quorvex::yamlconfigmanager
