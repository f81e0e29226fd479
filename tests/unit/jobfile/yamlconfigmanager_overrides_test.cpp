// Command-line and environment overrides, directive lists, the CI markers of
// the trigger source and the defaults, as the processed model shows them.
#include <gtest/gtest.h>

#include <functional>

#include "yamlconfigmanager_test_support.h"

namespace quorvex::yamlconfigmanager {
namespace {

using testing::LoadWith;

// Each case writes a job file, lets `flags` change the loader's config before the load, and hands
// the processed model to `check`; the flag always comes from the config, never from the file text.
TEST(OverridesTest, CommandLineOverrides) {
  struct Case {
    std::string name;
    std::string file;
    std::function<void(config::Config&)> flags;
    std::function<void(const models::ZentrailYamlConfig&)> check;
  };
  const Case cases[] = {
      {"--concurrency sets both counts", "concurrency: 2\nparallelism: 2\n",
       [](config::Config& c) { c.Concurrency = 5; },
       [](const models::ZentrailYamlConfig& m) {
         // With `concurrency: 2` and `parallelism: 2` in the file, `--concurrency 5` replaces
         // both, so one flag sets both counts.
         EXPECT_EQ(m.Concurrency, 5);
         EXPECT_EQ(m.Parallelism, 5);
       }},
      {"--concurrency 0 leaves the file's", "concurrency: 2\n", [](config::Config& c) { c.Concurrency = 0; },
       [](const models::ZentrailYamlConfig& m) { EXPECT_EQ(m.Concurrency, 2); }},
      {"--runson alias", "runson: linux\n", [](config::Config& c) { c.RunsOn = "Windows 10"; },
       [](const models::ZentrailYamlConfig& m) { EXPECT_EQ(m.Runson, "win"); }},
      {"--runson windows11", "runson: linux\n", [](config::Config& c) { c.RunsOn = "windows11"; },
       [](const models::ZentrailYamlConfig& m) { EXPECT_EQ(m.Runson, "win11"); }},
      {"--runson list fills the matrix", "runson: ${matrix.os}\nmatrix:\n  os: [mac]\n",
       [](config::Config& c) { c.RunsOn = "win, linux"; },
       [](const models::ZentrailYamlConfig& m) {
         // The list in `--runson` replaces the file's `matrix.os` of [mac] with [win, linux],
         // while `runson` keeps its `${matrix.os}` reference as written.
         EXPECT_EQ(m.Matrix.at("os"), (models::TextList{"win", "linux"}));
         EXPECT_EQ(m.Runson, "${matrix.os}");
       }},
      {"--labels split and trimmed", "jobLabel: [old]\n", [](config::Config& c) { c.JobLabel = "a, b ,c"; },
       [](const models::ZentrailYamlConfig& m) {
         // "a, b ,c" is cut at each comma and every part is trimmed, and the result replaces the
         // file's [old] entirely.
         EXPECT_EQ(m.JobLabel, (models::TextList{"a", "b", "c"}));
       }},
      {"--labels keeps empty parts", "", [](config::Config& c) { c.JobLabel = "a,,b"; },
       [](const models::ZentrailYamlConfig& m) {
         // Nothing between two commas still makes an entry: "a,,b" gives three labels, the middle
         // one empty.
         EXPECT_EQ(m.JobLabel, (models::TextList{"a", "", "b"}));
       }},
      {"--tests-per-tunnel wins over the file", "tunnelOpts:\n  testsPerTunnel: \"x\"\n",
       [](config::Config& c) { c.TestsPerTunnel = 4; },
       [](const models::ZentrailYamlConfig& m) { EXPECT_EQ(m.TunnelOpts.at("testsPerTunnel"), support::Value(4)); }},
      {"--user and --key", "user: $QZ_USER-ci\nkey: old\n",
       [](config::Config& c) {
         // The file's `$QZ_USER` reference has no braces, yet the --user value takes its place.
         c.User = "alice";
         c.Key = "k";
       },
       [](const models::ZentrailYamlConfig& m) {
         // "alice" replaces `$QZ_USER`, and the "-ci" after it stays; the key holds no reference,
         // so --key replaces the whole value.
         EXPECT_EQ(m.User, "alice-ci");
         EXPECT_EQ(m.Key, "k");
       }},
      {"target directory names the code directory", "", [](config::Config&) {},
       [](const models::ZentrailYamlConfig& m) { EXPECT_EQ(m.CodeDirectory.rfind("qvx-jobfile-", 0), 0u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh Project, so no file or setting carries over between cases.
    Project project;
    // A case with a matrix of its own is already unsplit; a second `matrix`
    // key would be a duplicate.
    const std::string unsplit = c.file.find("matrix:") == std::string::npos ? QVX_UNSPLIT : "";
    // `WithRunsOn` adds a runson line only where the case names none, and `QVX_UNSPLIT` is put in
    // front only when the case has no matrix of its own.
    auto [loaded, harness] = LoadWith(project, "version: \"0.2\"\n" + unsplit + testing::WithRunsOn(c.file),
                                      [&](LoaderHarness& h) { c.flags(h.cfg); });
    // An ASSERT inside the loop returns from the whole test, so one failed load also skips every
    // later case.
    ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
    // The code-directory case uses `rfind(prefix, 0) == 0`, which holds only when the text starts
    // with "qvx-jobfile-".
    c.check(*loaded.Model);
  }
}

// Both refusals come from the --runson flag alone: the file's runson is valid `linux`.
TEST(OverridesTest, RunsOnFailures) {
  struct Case {
    std::string file;
    std::string flag;
    std::string message;
  };
  const Case cases[] = {
      {"runson: linux\n", "solaris", "unsupported OS \"solaris\" passed in `--runson` flag"},
      {"runson: linux\n", "win,linux", "multiple OS is not allowed without `matrix.os`. Provided Value: win,linux"},
  };
  for (const auto& c : cases) {
    Project project;
    // `QVX_SPLIT_READY` brings no `matrix.os`, so "win,linux" has no matrix to fill and must be
    // refused.
    auto [loaded, harness] = LoadWith(project, "version: \"0.2\"\n" QVX_SPLIT_READY + testing::WithRunsOn(c.file),
                                      [&](LoaderHarness& h) { h.cfg.RunsOn = c.flag; });
    ASSERT_TRUE(loaded.Err);
    // `AsErr` yields null for these errors, so the check compares the bare message text.
    EXPECT_EQ(errs::AsErr(loaded.Err), nullptr);
    EXPECT_EQ(loaded.Err.Error(), c.message);
  }
}

// The label flag "${TEAM}, nightly" first becomes "core,web, nightly" and is then split and
// trimmed; if it were split first, `${TEAM}` would stay one label.
TEST(OverridesTest, SettingsWithReferencesAreSubstitutedBeforeTheOverride) {
  Project project;
  auto [loaded, harness] =
      LoadWith(project, "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\nvars:\n  TEAM: [core, web]\n",
               [](LoaderHarness& h) {
                 h.cfg.JobLabel = "${TEAM}, nightly";
                 h.cfg.RunsOn = "${OS}";
                 // `OS` is set only in the environment, so `${OS}` in the flag resolves to
                 // "macos", and the alias gives "mac".
                 h.env.vars = {{"OS", "macos"}};
               });
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  EXPECT_EQ(loaded.Model->JobLabel, (models::TextList{"core", "web", "nightly"}));
  EXPECT_EQ(loaded.Model->Runson, "mac");
}

// Each CI is named only when all four of its markers are set, and its run flag reads as true;
// otherwise the file's `triggerSource` stays.
TEST(OverridesTest, CiMarkersNameTheTriggerSource) {
  const std::map<std::string, std::string> github = {
      {"GITHUB_ACTIONS", "TRUE"}, {"GITHUB_RUN_ID", "1"}, {"GITHUB_STEP_SUMMARY", "s"}, {"GITHUB_PATH", "p"}};
  const std::map<std::string, std::string> azure = {
      {"TF_BUILD", "True"}, {"SYSTEM_JOBID", "j"}, {"AGENT_ID", "a"}, {"PIPELINE_WORKSPACE", "w"}};
  auto both = github;
  // The two maps share no key, so `insert` adds all four Azure markers next to the four GitHub
  // ones.
  both.insert(azure.begin(), azure.end());
  auto githubIncomplete = github;
  // The key is still present but empty, and that alone stops GitHub from being named.
  githubIncomplete["GITHUB_PATH"] = "";
  auto azureNotTrue = azure;
  // "1" is not taken as true here, whereas "True" (and GitHub's "TRUE") are.
  azureNotTrue["TF_BUILD"] = "1";
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string file;
    std::string want;
  };
  const Case cases[] = {
      {"github", github, "", "github_actions"},
      {"azure", azure, "", "azure_pipeline"},
      {"both: github first", both, "", "github_actions"},
      {"github marker missing", githubIncomplete, "triggerSource: manual\n", "manual"},
      {"azure marker not true", azureNotTrue, "", ""},
      {"none", {}, "triggerSource: manual\n", "manual"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    // A case with a matrix of its own is already unsplit; a second `matrix`
    // key would be a duplicate.
    const std::string unsplit = c.file.find("matrix:") == std::string::npos ? QVX_UNSPLIT : "";
    // The case's map becomes the loader's entire environment, so no marker of the machine running
    // the test can leak in.
    auto [loaded, harness] = LoadWith(project, "version: \"0.2\"\n" + unsplit + testing::WithRunsOn(c.file),
                                      [&](LoaderHarness& h) { h.env.vars = c.env; });
    ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
    // An empty `want` means that no source is named at all when neither the environment nor the
    // file gives one.
    EXPECT_EQ(loaded.Model->TriggerSource, c.want);
  }
}

// `ZENTRAIL_CONCURRENCY` counts only when the file sets neither count.
TEST(OverridesTest, ConcurrencyFromTheEnvironment) {
  struct Case {
    std::string file;
    std::string env;
    int64_t want;
  };
  // In order: "4" is used, "abc" parses to 0, `concurrency: 2` in the file wins over the
  // environment, and `parallelism: 3` keeps the environment out while leaving concurrency at 0.
  const Case cases[] = {{"", "4", 4}, {"", "abc", 0}, {"concurrency: 2\n", "4", 2}, {"parallelism: 3\n", "4", 0}};
  for (const auto& c : cases) {
    // The trace joins file and environment, for example "concurrency: 2\n4", so each case can be
    // told apart.
    SCOPED_TRACE(c.file + c.env);
    Project project;
    auto [loaded, harness] =
        LoadWith(project, "version: \"0.2\"\n" QVX_UNSPLIT + testing::WithRunsOn(c.file), [&](LoaderHarness& h) {
          h.env.vars = {{"ZENTRAIL_CONCURRENCY", c.env}};
        });
    ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
    EXPECT_EQ(loaded.Model->Concurrency, c.want);
  }
}

// The short forms `pre` and `post` fill the directive lists; an explicit `postDirectives` wins
// over `post`; and background and after-scenario entries become named commands.
TEST(OverridesTest, DirectiveListsFromTheirShortForms) {
  // There are 150 characters with two spaces on each side, so the trimming and the name limit can
  // be seen separately.
  const std::string longEntry = "  " + std::string(150, 'x') + "  ";
  Project project;
  auto [loaded, harness] = LoadWith(project,
                                    "version: \"0.2\"\n" QVX_SPLIT_READY
                                    "runson: linux\npre: [a, b]\npost: [c]\n"
                                    "postDirectives:\n  commands: [kept]\n"
                                    "background: [\"" +
                                        longEntry +
                                        "\"]\n"
                                        "afterEachScenario: [\" tidy \"]\n",
                                    [](LoaderHarness&) {});
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  const auto& m = *loaded.Model;
  EXPECT_EQ(m.PreDirectives.Commands, (models::TextList{"a", "b"}));
  // `post: [c]` is dropped because `postDirectives` already gives the commands.
  EXPECT_EQ(m.PostDirectives.Commands, models::TextList{"kept"});
  ASSERT_EQ(m.BackgroundDirectives.Commands.size(), 1u);
  EXPECT_EQ(m.BackgroundDirectives.Commands[0].Command, std::string(150, 'x'));
  // The command is trimmed to its 150 characters, and the name is the first 100 of them.
  EXPECT_EQ(m.BackgroundDirectives.Commands[0].Name, std::string(100, 'x'));
  ASSERT_EQ(m.AfterEachScenarioDirectives.Commands.size(), 1u);
  // The quotes keep the spaces around "tidy" in the YAML, so this shows that the loader does the
  // trimming.
  EXPECT_EQ(m.AfterEachScenarioDirectives.Commands[0].Command, "tidy");
}

// A `matrix.os` of [win] turns on escaping even though runson says linux: ">" becomes "^>" and "<"
// becomes "^<".
TEST(OverridesTest, WindowsEscapingReachesPreAndPostThroughTheirDirectives) {
  Project project;
  auto [loaded, harness] =
      LoadWith(project, "version: \"0.1\"\nrunson: linux\nmatrix:\n  os: [win]\npre: [\"a > b\"]\npost: [\"c < d\"]\n",
               [](LoaderHarness&) {});
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  EXPECT_EQ(loaded.Model->PreDirectives.Commands, models::TextList{"a ^> b"});
  // `Pre` and `Post` show the escaped text too, so they are filled from the directives after
  // escaping.
  EXPECT_EQ(loaded.Model->Pre, models::TextList{"a ^> b"});
  EXPECT_EQ(loaded.Model->Post, models::TextList{"c ^< d"});
}

// `orgTestsPerTunnel` and `orgMaxSSH` go into the loader's preferences; the file's own values are
// then checked against their rules.
TEST(OverridesTest, DifferentialUploadAndTunnelDefaults) {
  struct Case {
    std::string name;
    std::string file;
    int64_t orgTestsPerTunnel;
    int64_t orgMaxSSH;
    // A failing case only needs its text somewhere in the error, because the message may carry
    // more around it.
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {"ttl 0 fails", "differentialUpload:\n  enabled: true\n  ttlHours: 0\n", 0, 0,
       "Invalid yaml content: valid range for ttl for differential upload is [1, 360]"},
      {"disabled ttl ignored", "differentialUpload:\n  enabled: false\n  ttlHours: 999\n", 0, 0, ""},
      {"testsPerTunnel text", "tunnelOpts:\n  testsPerTunnel: \"3\"\n", 0, 0,
       "Invalid yaml content: Invalid value for testsPerTunnel, Please pass an integer value."},
      {"testsPerTunnel zero", "tunnelOpts:\n  testsPerTunnel: 0\n", 0, 0,
       "Invalid yaml content: Invalid value for testsPerTunnel, Please pass a positive integer value."},
      {"args not a list", "tunnelOpts:\n  args: x\n", 0, 4, "invalid type for tunnel args, please pass an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    auto [loaded, harness] =
        LoadWith(project, "version: \"0.2\"\n" QVX_SPLIT_READY + testing::WithRunsOn(c.file), [&](LoaderHarness& h) {
          // Zero stands for no preference value in these cases.
          h.preferences.TestsPerTunnel = c.orgTestsPerTunnel;
          h.preferences.TunnelMaxSSHConnections = c.orgMaxSSH;
        });
    if (c.error.empty()) {
      EXPECT_FALSE(loaded.Err) << loaded.Err.Error();
    } else {
      ASSERT_TRUE(loaded.Err);
      EXPECT_NE(loaded.Err.Error().find(c.error), std::string::npos) << loaded.Err.Error();
    }
  }

  // Here differential upload is enabled with no `ttlHours`, and there are no tunnel options, so
  // every value below is a default.
  Project project;
  auto [loaded, harness] =
      LoadWith(project, "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\ndifferentialUpload:\n  enabled: true\n",
               [](LoaderHarness& h) {
                 h.preferences.TestsPerTunnel = 7;
                 h.preferences.TunnelMaxSSHConnections = 4;
               });
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  // A missing TTL becomes 60, which lies inside the [1, 360] range that the first case enforces.
  EXPECT_EQ(loaded.Model->DifferentialUpload->TTLHours, std::optional<int64_t>(60));
  EXPECT_EQ(loaded.Model->TunnelOpts.at("testsPerTunnel"), support::Value(7));
  // A preference of 4 SSH connections becomes the single tunnel argument "--maxSSHConnections=4",
  // and 7 fills `testsPerTunnel`.
  EXPECT_EQ(loaded.Model->TunnelOpts.at("args"), support::Value(models::TextList{"--maxSSHConnections=4"}));
}

}  // namespace
}  // namespace quorvex::yamlconfigmanager
