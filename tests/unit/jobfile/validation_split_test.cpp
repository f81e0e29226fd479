// How a job splits its tests: version 0.2's automatic splitting, the guards
// of dynamic allocation, the two hybrid modes with the per-system values
// they fill, the load-test rules in their midst and the auto-split
// requirements; each rule with its text, the order between the groups, and
// what passing jobs carry on.
#include <gtest/gtest.h>

#include <functional>

#include "jobfile/yamlconfigmanager/split_rules.h"
#include "common/recording_logger.h"
#include "yamlconfigmanager_test_support.h"

namespace quorvex::yamlconfigmanager {
namespace {

using lumber::Level;
using support::Value;
using testing::Load;
using testing::Outcome;
using testing::Passes;
using testing::Rule;
using Model = models::ZentrailYamlConfig;

// A fresh set of collaborators for one validation. SplitRules holds the logger, plan reader, clock
// and directory, so those members are declared above it; members initialize in declaration order,
// and dir also needs project to exist first.
struct SplitRig {
  Project project;
  std::string dir = project.path();
  testing::RecordingLogger logger;
  testing::PassThroughPlanReader reader;
  testing::FixedClock clock;
  SplitRules rules{{.logger = logger, .planReader = reader, .targetDir = dir, .clock = clock}};
};

using Edit = std::function<void(Model&)>;

// A minimal job of the given version that runs on linux; the edit runs last, so it can override
// runson, as the load-test cases do with "win".
Model Job(std::string version, const Edit& edit) {
  Model model;
  model.Version = std::move(version);
  model.Runson = "linux";
  edit(model);
  return model;
}

// Builds the TestDiscovery map from a braced list of key/value pairs.
models::AnyMap DiscoveryEntries(std::initializer_list<std::pair<const std::string, Value>> entries) {
  return entries;
}

// Version 0.1 jobs split automatically over a matrix: a valid discovery and
// runner, and the systems in `os`.
Edit HybridA(std::vector<std::string> os, std::string mode = "dynamic") {
  // Parallelism 2 and the runner "run" are the global values the per-system fields get filled
  // from; autosubset is set to true.
  return [os = std::move(os), mode = std::move(mode)](Model& m) {
    m.AutoSplit = true;
    m.Matrix = {{"os", os}};
    m.TestDiscovery = DiscoveryEntries(
        {{"mode", Value(mode)}, {"type", Value("raw")}, {"command", Value("ls")}, {"autosubset", Value(true)}});
    m.TestRunnerCommand = "run";
    m.Parallelism = 2;
  };
}

// Applies first, then second, so second can undo what first set, such as erasing "mode"; both
// edits are captured by value, so the result outlives its arguments.
Edit Then(Edit first, Edit second) {
  return [=](Model& m) {
    first(m);
    second(m);
  };
}

// Compared character for character with the rule's text, spacing included.
const std::string kHybridParallelism =
    "Cannot infer individual parallelism,either provide global parallelism or at least one of win_parallelism, "
    "linux_parallelism,  mac_parallelism!!";

// Each case breaks exactly one rule; Rule wraps the expected message so the result of Outcome can
// be compared with it.
TEST(SplitRulesTest, EachRuleWithItsText) {
  const Edit dynamic = [](Model& m) { m.DynamicAllocation = true; };
  const Edit withMatrix = [](Model& m) { m.Matrix = {{"browser", {"chrome"}}}; };
  struct Case {
    std::string name;
    Model model;
    Coded want;
  };
  const Case cases[] = {
      // dynamic allocation
      {"dynamic allocation with dynamic discovery",
       Job("0.1", Then(dynamic,
                       [](Model& m) {
                         // A dynamic discovery mode is refused under dynamic allocation, since
                         // only static discovery is allowed.
                         m.TestDiscovery = DiscoveryEntries({{"mode", Value("dynamic")}});
                       })),
       Rule("Dynamic allocation is only supported for static discovery")},
      {"a mode that is not a text",
       Job("0.2", Then(Then(dynamic, withMatrix),
                       [](Model& m) {
                         // Version 0.2 with a matrix keeps the switch off, so the allocation check
                         // is reached; a mode given as the number 1 counts as not static.
                         m.TestDiscovery = DiscoveryEntries({{"mode", Value(1)}});
                       })),
       Rule("Dynamic allocation is only supported for static discovery")},
      {"dependent tests",
       Job("0.1", Then(dynamic,
                       [](Model& m) {
                         // A non-empty list of dependent-scenario paths under static discovery; a
                         // plain string or an empty list passes, as
                         // DynamicAllocationCompletesAndSkips shows.
                         m.TestDiscovery =
                             DiscoveryEntries({{"mode", Value("static")},
                                               {"dependentScenariosJsonPaths", Value(Value::List{"d.json"})}});
                       })),
       Rule("Dynamic allocation is not supported for dependent tests json")},
      {"remote discovery with a matrix",
       Job("0.1", Then(Then(dynamic, withMatrix),
                       [](Model& m) {
                         // Remote discovery is refused only together with a matrix; without one it
                         // passes.
                         m.TestDiscovery = DiscoveryEntries({{"mode", Value("remote")}});
                       })),
       Rule("Matrix mode is not supported for remote discovery with dynamic allocation")},
      {"several test suites with a matrix",
       Job("0.1", Then(Then(dynamic, withMatrix),
                       [](Model& m) {
                         // Two suites under a matrix; the suite check comes before the
                         // combined-tasks check, which this job would also fail.
                         m.TestSuits = {"a", "b"};
                       })),
       Rule("Dynamic allocation is not supported for multiple test suites")},
      {"a matrix without combined tasks", Job("0.1", Then(dynamic, withMatrix)),
       Rule("Dynamic allocation is only supported with 'CombineTasksInMatrixMode: true' in case of matrix mode")},
      // hybrid mode of versions other than 0.2
      {"hybrid without a discovery mode",
       Job("0.1", Then(HybridA({"linux"}), [](Model& m) { m.TestDiscovery.erase("mode"); })),
       Rule("Hybrid mode cannot have static discovery, Please explicitly set testDiscovery mode as dynamic or "
            "remote!!")},
      {"hybrid with static discovery", Job("0.1", HybridA({"linux"}, "static")),
       Rule("Hybrid mode cannot have static discovery, Please explicitly set testDiscovery mode as dynamic or "
            "remote!!")},
      {"hybrid with dynamic allocation (version 0.3, whose allocation rules do not run)",
       Job("0.3", Then(HybridA({"linux"}), dynamic)), Rule("Dynamic Allocation is not supported for hybrid mode")},
      {"hybrid without matrix.os",
       Job("0.1", Then(HybridA({}),
                       [](Model& m) {
                         // Replacing the matrix removes the "os" key that the hybrid rules need.
                         m.Matrix = {{"browser", {"a"}}};
                       })),
       Rule("Matrix.os is required in case of hybrid mode!!")},
      {"hybrid without parallelism", Job("0.1", Then(HybridA({"linux"}), [](Model& m) { m.Parallelism = 0; })),
       Rule(kHybridParallelism)},
      {"mac parallelism",
       Job("0.1", Then(HybridA({"linux", "mac"}), [](Model& m) { m.Parallelism = 0, m.LinuxParallelism = 2; })),
       Rule("Cannot infer mac parallelism, either provide global parallelism or macParallelism!!")},
      {"win parallelism", Job("0.1", Then(HybridA({"win"}), [](Model& m) { m.Parallelism = 0, m.MacParallelism = 2; })),
       Rule("Cannot infer win parallelism, either provide global parallelism or winParallelism!!")},
      {"linux parallelism",
       Job("0.1", Then(HybridA({"linux"}), [](Model& m) { m.Parallelism = 0, m.WinParallelism = 2; })),
       Rule("Cannot infer linux parallelism, either provide global parallelism or linuxParallelism!!")},
      {"mac runner", Job("0.1", Then(HybridA({"mac"}), [](Model& m) { m.TestRunnerCommand.clear(); })),
       Rule("Cannot infer mac testRunnerCommand, either provide global testRunnerCommand or macTestRunnerCommand!!")},
      {"win runner", Job("0.1", Then(HybridA({"win"}), [](Model& m) { m.TestRunnerCommand.clear(); })),
       Rule("Cannot infer win testRunnerCommand, either provide global testRunnerCommand or winTestRunnerCommand!!")},
      {"linux runner", Job("0.1", Then(HybridA({"linux"}), [](Model& m) { m.TestRunnerCommand.clear(); })),
       Rule("Cannot infer linux testRunnerCommand, either provide global testRunnerCommand or "
            "linuxTestRunnerCommand!!")},
      {"mac discovery command", Job("0.1", Then(HybridA({"mac"}), [](Model& m) { m.TestDiscovery.erase("command"); })),
       Rule("Cannot infer mac testDiscovery command, either provide global testDiscovery command or macCommand!!")},
      {"win discovery command", Job("0.1", Then(HybridA({"win"}), [](Model& m) { m.TestDiscovery.erase("command"); })),
       Rule("Cannot infer windows testDiscovery command, either provide global testDiscovery command or "
            "winCommand!!")},
      {"linux discovery command",
       Job("0.1", Then(HybridA({"linux"}), [](Model& m) { m.TestDiscovery.erase("command"); })),
       Rule("Cannot infer linux testDiscovery command, either provide global testDiscovery command or "
            "linuxCommand!!")},
      {"the columns of one system left to right",
       Job("0.1", Then(HybridA({"mac"}),
                       [](Model& m) {
                         // Both mac's parallelism and its runner are missing; WinParallelism 1
                         // satisfies the any-system check, and parallelism is reported before the
                         // runner for the same system.
                         m.Parallelism = 0, m.WinParallelism = 1;
                         m.TestRunnerCommand.clear();
                       })),
       Rule("Cannot infer mac parallelism, either provide global parallelism or macParallelism!!")},
      {"the systems in their order",
       Job("0.1", Then(HybridA({"win", "mac"}),
                       [](Model& m) {
                         // With win listed before mac in matrix.os, win's missing runner is
                         // reported even though mac has its own.
                         m.TestRunnerCommand.clear();
                         m.MacTestRunnerCommand = "m";
                       })),
       Rule("Cannot infer win testRunnerCommand, either provide global testRunnerCommand or winTestRunnerCommand!!")},
      // hybrid mode of version 0.2
      {"v0.2 hybrid without matrix.os",
       Job("0.2",
           [](Model& m) {
             // Version 0.2 reports its own text when autosplit with a matrix lacks "os"; a global
             // parallelism of 1 is given, so only the missing os is at fault.
             m.AutoSplit = true, m.Matrix = {{"browser", {"a"}}}, m.Parallelism = 1;
           }),
       Rule("Matrix.os is required in case of hybrid mode for v0.2!!")},
      {"v0.2 hybrid without parallelism",
       Job("0.2",
           [](Model& m) {
             // An empty os list still counts as present; with no parallelism anywhere, the v0.2
             // text of the any-system check follows.
             m.AutoSplit = true, m.Matrix = {{"os", {}}};
           }),
       Rule("Cannot infer individual parallelism from yaml,either provide global parallelism or at least one of "
            "win_parallelism, linux_parallelism,  mac_parallelism!!")},
      {"v0.2 hybrid win parallelism",
       Job("0.2",
           [](Model& m) {
             // Mac parallelism satisfies the any-system check, but win, listed in os, has neither
             // its own value nor a global one.
             m.AutoSplit = true, m.Matrix = {{"os", {"win"}}}, m.MacParallelism = 3;
           }),
       Rule("Cannot infer win parallelism, either provide global parallelism or winParallelism!!")},
      // auto-split requirements
      {"v0.1 runner command",
       Job("0.1",
           [](Model& m) {
             // Discovery is complete and concurrency is given, leaving the runner command as the
             // only gap.
             m.AutoSplit = true, m.Concurrency = 2;
             m.TestDiscovery =
                 DiscoveryEntries({{"mode", Value("static")}, {"type", Value("raw")}, {"command", Value("ls")}});
           }),
       Rule("Test Runner command is required in auto split mode")},
      {"v0.1 discovery rules first", Job("0.1", [](Model& m) { m.AutoSplit = true; }),
       Rule("type key is required under testDiscovery directive in auto split mode for Version: 0.1")},
      {"v0.0 discoverer", Job("0.0", [](Model& m) { m.AutoSplit = true, m.Concurrency = 1; }),
       Rule("Test discoverer command is required in auto split mode")},
      {"v0.2 framework rules", Job("0.2", [](Model& m) { m.Concurrency = 1; }),
       Rule("framework name is required under framework directive Version: 0.2")},
      {"concurrency", Job("0.2", [](Model& m) { m.Framework.Name = "testng"; }),
       Rule("Concurrency is required in autosplit mode")},
      {"v0.0 concurrency", Job("0.0", [](Model& m) { m.AutoSplit = true, m.TestDiscoverer = "find ."; }),
       Rule("Concurrency is required in autosplit mode")},
      {"v0.3 concurrency", Job("0.3", [](Model& m) { m.AutoSplit = true; }),
       Rule("Concurrency is required in autosplit mode")},
  };
  // Each case gets a fresh rig and its own copy of the model, because Validate takes the model by
  // reference and may change it, while the cases are const.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SplitRig rig;
    Model model = c.model;
    EXPECT_EQ(Outcome(rig.rules.Validate(model)), c.want);
  }
}

TEST(SplitRulesTest, TheGroupsRunInTheirOrder) {
  struct Case {
    std::string name;
    Model model;
    Coded want;
  };
  const Case cases[] = {
      {"dynamic-allocation rules before the hybrid rules",
       Job("0.1", Then(HybridA({"linux"}), [](Model& m) { m.DynamicAllocation = true; })),
       Rule("Dynamic allocation is only supported for static discovery")},
      {"hybrid rules before the load-test rules",
       Job("0.1", Then(HybridA({}),
                       [](Model& m) {
                         // This job breaks a hybrid rule and also runs a load test on win; the
                         // hybrid text shows that group runs first.
                         m.Matrix = {{"browser", {"a"}}};
                         m.Runson = "win";
                         m.Performance = Load("selenium", 1, 1);
                       })),
       Rule("Matrix.os is required in case of hybrid mode!!")},
      {"load-test rules before the v0.2 hybrid rules",
       Job("0.2",
           [](Model& m) {
             // Version 0.2 autosplit with a matrix that has no os would fail the v0.2 hybrid rule,
             // but the load test on win is reported first.
             m.AutoSplit = true, m.Matrix = {{"browser", {"a"}}}, m.Runson = "win";
             m.Performance = Load("jmeter");
           }),
       Rule("Performance tests can only be run on linux")},
      {"a load test skips the auto-split requirements",
       Job("0.1",
           [](Model& m) {
             // No discovery, runner or concurrency is given, yet the job passes, because a load
             // test skips the auto-split requirements.
             m.AutoSplit = true;
             m.Performance = Load("selenium", 1, 2);
           }),
       Passes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SplitRig rig;
    Model model = c.model;
    EXPECT_EQ(Outcome(rig.rules.Validate(model)), c.want);
  }
}

// Version 0.2 turns the switch on when there is no matrix and keeps it as written otherwise;
// framework and concurrency are given so every case passes.
TEST(SplitRulesTest, VersionPointTwoSplitsUnlessAMatrixSaysOtherwise) {
  struct Case {
    std::string name;
    models::TextListMap matrix;
    bool autosplit;
    bool after;
  };
  const Case cases[] = {
      {"no matrix, no switch", {}, false, true},
      {"no matrix, on", {}, true, true},
      {"matrix, off", {{"browser", {"a"}}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SplitRig rig;
    Model model = Job("0.2", [&](Model& m) {
      m.Matrix = c.matrix, m.AutoSplit = c.autosplit, m.Framework.Name = "testng", m.Concurrency = 1;
    });
    // Validate returns an error value that is false on success.
    ASSERT_FALSE(rig.rules.Validate(model));
    EXPECT_EQ(model.AutoSplit, c.after);
  }
  // Other versions keep the switch as written.
  SplitRig rig;
  Model model = Job("0.1", [](Model&) {});
  ASSERT_FALSE(rig.rules.Validate(model));
  EXPECT_FALSE(model.AutoSplit);
}

TEST(SplitRulesTest, DynamicAllocationCompletesAndSkips) {
  // With a matrix and combined tasks the concurrency defaults to 1, with a debug line.
  SplitRig rig;
  Model model = Job("0.1", [](Model& m) {
    // Static discovery, a matrix and combined tasks satisfy every allocation guard, leaving only
    // the missing concurrency to be defaulted.
    m.DynamicAllocation = true, m.Matrix = {{"browser", {"a"}}}, m.CombineTasksInMatrixMode = true;
    m.TestDiscovery = DiscoveryEntries({{"mode", Value("static")}});
  });
  ASSERT_FALSE(rig.rules.Validate(model));
  EXPECT_EQ(model.Concurrency, 1);
  // The default is announced once, at debug level, with exactly this text.
  EXPECT_EQ(rig.logger.Messages(Level::Debug),
            std::vector<std::string>{"Concurrency is not provided in yaml file, Default concurrency is set to 1"});

  // Passing forms: a given concurrency stays; remote discovery without a
  // matrix; dependent scenarios that are not a list count as not enabled;
  // versions 0.0 and 0.3 run none of these rules.
  const Model passing[] = {
      Job("0.1",
          [](Model& m) {
            // Concurrency 4 is given, so no default replaces it; the last lines of the test check
            // that it stays.
            m.DynamicAllocation = true, m.Matrix = {{"b", {"a"}}}, m.CombineTasksInMatrixMode = true, m.Concurrency = 4;
          }),
      Job("0.1",
          [](Model& m) {
            // Remote discovery without a matrix passes.
            m.DynamicAllocation = true, m.TestDiscovery = DiscoveryEntries({{"mode", Value("remote")}});
          }),
      Job("0.1",
          [](Model& m) {
            m.DynamicAllocation = true;
            // A string instead of a list of paths counts as no dependent tests.
            m.TestDiscovery = DiscoveryEntries({{"dependentScenariosJsonPaths", Value("d.json")}});
          }),
      Job("0.1",
          [](Model& m) {
            m.DynamicAllocation = true;
            m.TestDiscovery = DiscoveryEntries({{"dependentScenariosJsonPaths", Value(Value::List{})}});
          }),
      Job("0.0",
          [](Model& m) {
            // Version 0.0 runs none of the allocation rules, so even the unknown mode "x" passes.
            m.DynamicAllocation = true, m.TestDiscovery = DiscoveryEntries({{"mode", Value("x")}});
          }),
      Job("0.3",
          [](Model& m) {
            m.DynamicAllocation = true, m.Matrix = {{"b", {"a"}}};
          }),
  };
  for (const auto& job : passing) {
    SplitRig each;
    Model m = job;
    EXPECT_EQ(Outcome(each.rules.Validate(m)), Passes());
  }
  // passing[0] is validated again to read the concurrency that Validate leaves behind.
  Model kept = passing[0];
  SplitRig again;
  ASSERT_FALSE(again.rules.Validate(kept));
  EXPECT_EQ(kept.Concurrency, 4);
}

TEST(SplitRulesTest, HybridJobsGetPerSystemValues) {
  SplitRig rig;
  // HybridA supplies the globals, parallelism 2 and runner "run"; linux brings its own
  // parallelism, runner and command, so only mac is filled from the globals.
  Model model = Job("0.1", Then(HybridA({"mac", "windows", "linux"}), [](Model& m) {
                      m.LinuxParallelism = 5;
                      m.LinuxTestRunnerCommand = "linux-run";
                      m.TestDiscovery["linuxCommand"] = Value("own");
                      m.TestDiscovery["command"] = Value(Value::List{"ls", "-1"});  // copied as it is
                    }));
  ASSERT_FALSE(rig.rules.Validate(model));
  // Mac copies the global parallelism, runner and command, with the list command unchanged.
  EXPECT_EQ(model.MacParallelism, 2);
  EXPECT_EQ(model.MacTestRunnerCommand, "run");
  EXPECT_EQ(model.TestDiscovery.at("macCommand"), Value(Value::List{"ls", "-1"}));
  EXPECT_EQ(model.LinuxParallelism, 5);
  EXPECT_EQ(model.LinuxTestRunnerCommand, "linux-run");
  EXPECT_EQ(model.TestDiscovery.at("linuxCommand"), Value("own"));
  // Only the exact value "win" names Windows.
  EXPECT_EQ(model.WinParallelism, 0);
  EXPECT_EQ(model.WinTestRunnerCommand, "");
  EXPECT_FALSE(model.TestDiscovery.contains("winCommand"));
  // Hybrid jobs need no concurrency.
  EXPECT_EQ(model.Concurrency, 0);

  // DiscoveryEntries commands are filled only for raw discovery.
  SplitRig other;
  // Remote mode satisfies the hybrid discovery-mode rule, so this job passes without any discovery
  // command.
  Model notRaw =
      Job("0.1", Then(HybridA({"mac"}, "remote"), [](Model& m) {
            m.TestDiscovery = DiscoveryEntries(
                {{"mode", Value("remote")}, {"type", Value("fennick")}, {"args", Value(Value::Map{{"x", Value(1)}})}});
          }));
  EXPECT_EQ(Outcome(other.rules.Validate(notRaw)), Passes());
  EXPECT_FALSE(notRaw.TestDiscovery.contains("macCommand"));
}

// In version 0.2 the global parallelism 3 reaches each system in os, while the runner and the
// discovery command are not copied and concurrency stays unset.
TEST(SplitRulesTest, VersionPointTwoHybridFillsOnlyParallelism) {
  SplitRig rig;
  Model model = Job("0.2", [](Model& m) {
    m.AutoSplit = true, m.Matrix = {{"os", {"mac", "linux"}}}, m.Parallelism = 3, m.Framework.Name = "testng";
    m.TestRunnerCommand = "run";
    m.TestDiscovery = DiscoveryEntries({{"type", Value("raw")}, {"command", Value("ls")}});
  });
  ASSERT_FALSE(rig.rules.Validate(model));
  EXPECT_EQ(model.MacParallelism, 3);
  EXPECT_EQ(model.LinuxParallelism, 3);
  EXPECT_EQ(model.WinParallelism, 0);
  EXPECT_EQ(model.MacTestRunnerCommand, "");
  EXPECT_FALSE(model.TestDiscovery.contains("macCommand"));
  EXPECT_EQ(model.Concurrency, 0);
}

TEST(SplitRulesTest, VersionPointOneDerivesItsTestType) {
  SplitRig rig;
  Model model = Job("0.1", [](Model& m) {
    m.AutoSplit = true, m.Concurrency = 2, m.TestRunnerCommand = "run";
    m.TestDiscovery = DiscoveryEntries({{"mode", Value("static")}, {"type", Value("raw")}, {"command", Value("ls")}});
  });
  // SetTestType applied to a copy gives the expected type; further down, a type already set, here
  // "cypress", is left as it was.
  Model expected = model;
  SetTestType(expected);
  ASSERT_FALSE(rig.rules.Validate(model));
  EXPECT_EQ(model.TestType, expected.TestType);

  SplitRig given;
  Model own = model;
  own.TestType = "cypress";
  ASSERT_FALSE(given.rules.Validate(own));
  EXPECT_EQ(own.TestType, "cypress");
}

TEST(SplitRulesTest, ASeleniumLoadWithAutosplitDiscoversItsGeneratedNames) {
  SplitRig rig;
  // The generated test names, the prefix followed by a number, are written one per line to
  // performanceTestDiscovery.txt in the project directory, and the discovery command reads that
  // file; concurrency ends at 2.
  Model model = Job("0.1", [](Model& m) {
    m.AutoSplit = true;
    m.Performance = Load("selenium", 2, 2);
    m.Performance->TestNamePrefix = "P";
  });
  ASSERT_FALSE(rig.rules.Validate(model));
  EXPECT_EQ(testing::ReadText(rig.project / "performanceTestDiscovery.txt"), "P1\nP2\n");
  EXPECT_EQ(model.TestDiscovery.at("command"), Value("type performanceTestDiscovery.txt"));
  EXPECT_EQ(model.Concurrency, 2);
}

}  // namespace
}  // namespace quorvex::yamlconfigmanager
