// The overrides that read files besides the job file: the test type that the
// project's manifests or pre commands give away, the rows of the
// dependent-scenario files, and the systems of a --discovery-file tree; each
// as the processed model (or the load's error) shows it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/current_directory.h"
#include "jobfile/yamlconfigmanager/discovery_file.h"
#include "support/json_codec.h"
#include "yamlconfigmanager_test_support.h"

namespace quorvex::yamlconfigmanager {
namespace {

namespace fs = std::filesystem;
using lumber::Level;

// Loads the job with `runson: linux` added where it names no system.
testing::Loaded LoadJob(const Project& project, std::string_view text,
                        const std::function<void(LoaderHarness&)>& setup = {}) {
  // No version line is added here, so the job text is exactly what the case gives plus any runson
  // line.
  return testing::LoadWith(project, testing::WithRunsOn(text), setup);
}

// ---- test-type detection ----

TEST(TestTypeDetection, ManifestsAndPreCommandsNamePlaywright) {
  // Each case writes its files into a fresh project, loads `job`, and then checks both the model's
  // test type and the debug lines that say where the test type was found.
  struct Case {
    std::string name;
    std::function<void(const Project&)> files;
    std::string job;
    std::string want;          // the model's test type
    std::string detectedFile;  // below the project; empty: none
    std::string detectedCommand;
  };
  const Case cases[] = {
      {"package.json",
       [](const Project& p) { p.Write("package.json", R"({"devDependencies": {"@playwright/test": "1"}})"); }, "",
       "playwright", "package.json", ""},
      {"any letter case, requirements.txt",
       [](const Project& p) { p.Write("requirements.txt", "pytest-PLAYWRIGHT==0.4\n"); }, "", "playwright",
       "requirements.txt", ""},
      {"solution file", [](const Project& p) { p.Write("Suite.sln", "Microsoft.Playwright\n"); }, "", "playwright",
       "Suite.sln", ""},
      {"a name that is only the extension", [](const Project& p) { p.Write(".sln", "playwright"); }, "", "playwright",
       ".sln", ""},
      {"other files are not read", [](const Project& p) { p.Write("README.md", "playwright"); }, "testType: cypress\n",
       "cypress", "", ""},
      {"manifests below the top level are not read",
       [](const Project& p) { p.Write("web/package.json", "playwright"); }, "", "", "", ""},
      {"a folder of a manifest's name",
       [](const Project& p) { fs::create_directories(fs::path(p.path()) / "pom.xml" / "playwright"); }, "", "", "", ""},
      {"a link is not followed",
       [](const Project& p) {
         const std::string target = p.Write("elsewhere.txt", "playwright");
         // Where no link can be made (wine), nothing stands at the name.
         std::error_code ec;
         // The `error_code` overload keeps a failed link from throwing, so this case runs even
         // where no link can be made.
         fs::create_symlink(target, p / "package.json", ec);
       },
       "", "", "", ""},
      {"a pre command", [](const Project&) {}, "pre:\n  - npm ci\n  - npx Playwright install\n", "playwright", "",
       "npx Playwright install"},
      {"a pre directive", [](const Project&) {}, "preDirectives:\n  commands: [\"pip install playwright\"]\n",
       "playwright", "", "pip install playwright"},
      {"file and command both", [](const Project& p) { p.Write("pom.xml", "<artifactId>playwright</artifactId>"); },
       "pre: [\"playwright install\"]\n", "playwright", "pom.xml", "playwright install"},
      {"nothing names it", [](const Project& p) { p.Write("package.json", R"({"name": "web"})"); },
       "pre: [\"npm ci\"]\n", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    c.files(project);
    auto loaded = LoadJob(project, c.job);
    ASSERT_FALSE(loaded.result.Err) << loaded.result.Err.Error();
    EXPECT_EQ(loaded.result.Model->TestType, c.want);
    auto& h = *loaded.harness;
    // Every case, detected or not, starts with this line naming the project path as the place
    // searched.
    EXPECT_TRUE(h.Logged(Level::Debug, "Autodetecting test type in files of path : " + project.path()));
    if (c.want == "playwright") {
      // `detectedFile` is relative; joined to the project, it gives the full path that the log
      // line quotes, or stays empty when only a command matched.
      const std::string file = c.detectedFile.empty() ? "" : project / c.detectedFile;
      EXPECT_TRUE(h.Logged(Level::Debug, "File in which test type is detected - " + file));
      // The command line is expected even when only a file matched; `detectedCommand` is then
      // empty.
      EXPECT_TRUE(h.Logged(Level::Debug, "Pre command in which test type is detected - " + c.detectedCommand));
      EXPECT_TRUE(h.Logged(Level::Debug, "Automatic test type detected - playwright"));
    } else {
      // When nothing names Playwright, no file line may appear, even in the cases that have files
      // the detection skips.
      EXPECT_FALSE(h.Logged(Level::Debug, "File in which test type is detected"));
    }
    // Neither an unread file nor a refused link counts as an error.
    EXPECT_TRUE(h.logger.Messages(Level::Error).empty());
  }
}

// A large manifest is searched whole, across the pieces it is read in.
TEST(TestTypeDetection, ALargeManifestIsSearchedWhole) {
  // With 65531 x's first, "PlayWright" covers bytes 65531 to 65540, across the 65536 mark; the
  // second size places it beyond 17 MiB.
  for (size_t at : {size_t{64 * 1024 - 5}, size_t{17u << 20}}) {
    SCOPED_TRACE(at);
    Project project;
    // `yarn.lock` is searched as a manifest, and the mixed letter case still matches.
    project.Write("yarn.lock", std::string(at, 'x') + "PlayWright" + std::string(100, 'x'));
    auto loaded = LoadJob(project, "");
    ASSERT_FALSE(loaded.result.Err) << loaded.result.Err.Error();
    EXPECT_EQ(loaded.result.Model->TestType, "playwright");
  }
}

// A target directory that cannot be listed ends the detection, not the load.
TEST(TestTypeDetection, AFailedListingIsLoggedAndTheLoadGoesOn) {
  Project project;
  const std::string job =
      project.Write("jobs/quorvex.yaml", "runson: linux\ntestType: cypress\npre: [\"npx playwright test\"]\n");
  LoaderHarness h(project);
  h.cfg.YamlConfigFile = job;
  // The target directory is never created, so listing it fails before any manifest or pre command
  // is looked at.
  h.cfg.TargetDirectory = project / "missing";
  auto result = h.Load();
  ASSERT_FALSE(result.Err) << result.Err.Error();
  EXPECT_EQ(result.Model->TestType, "cypress");  // the pre command is never reached
  const auto errors = h.logger.Messages(Level::Error);
  // Exactly one error line: the failed listing is logged once and is not returned as the load's
  // error.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("ERR::TST::DTCT"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("Unable to detect Test Type. Automatic test type detection failed."), std::string::npos)
      << errors[0];
}

// ---- the code directory ----

TEST(CodeDirectory, NamedAfterTheArchiveOrTheTargetDirectory) {
  // The first three cases show that an archive's name wins over `codeDirectory` and that only its
  // last extension is cut: "my.payload.zip" gives "my.payload"; with no archive, `codeDirectory`
  // counts only in a job that has a version line.
  struct Case {
    std::string archive;  // --use-zip below the project; empty: none
    std::string job;
    std::string want;  // empty: the target directory's own name
  };
  const Case cases[] = {
      {"out/payload.zip", "codeDirectory: mine\n", "payload"},
      {"out/my.payload.zip", "", "my.payload"},
      {"out/payload", "", "payload"},
      {"", "codeDirectory: mine\n", ""},
      {"", "version: \"0.0\"\ncodeDirectory: mine\n", "mine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive + " " + c.job);
    Project project;
    // The archive holds its own job file; a case with no job text gets `pre: []` so the file is
    // not empty.
    const std::string archive =
        c.archive.empty()
            ? ""
            : project.Zip(c.archive, {{"quorvex.yaml", testing::WithRunsOn(c.job.empty() ? "pre: []\n" : c.job)}});
    auto loaded = LoadJob(project, c.job, [&](LoaderHarness& h) { h.cfg.UseZip = archive; });
    ASSERT_FALSE(loaded.result.Err) << loaded.result.Err.Error();
    // An empty `want` means the last part of the project's path.
    const std::string want = c.want.empty() ? fs::path(project.path()).filename().string() : c.want;
    EXPECT_EQ(loaded.result.Model->CodeDirectory, want);
  }
}

// ---- dependent-scenario files ----

TEST(DependentScenarios, RowsOfEachFileAreAddedInOrder) {
  Project project;
  // The file's middle row is empty and adds nothing; `empty.json` holds `null` and adds nothing
  // either.
  const std::string first = project.Write("deps/first.json", R"([["a", "b"], [], ["c"]])");
  project.Write("deps/second.json", R"([["d"]])");
  project.Write("deps/empty.json", "null");
  const testing::CurrentDirectory cwd(project.path());  // relative paths start here
  auto loaded = LoadJob(project,
                        "testDiscoveryResult2D: [[\"x\"]]\ntestDiscovery:\n"
                        "  dependentScenariosJsonPaths:\n    - '  " +
                            first + "  '\n    - deps/second.json\n    - deps/empty.json\n");
  ASSERT_FALSE(loaded.result.Err) << loaded.result.Err.Error();
  // The rows from the file come first, then a,b and c from the first file (the empty row dropped),
  // then d; the first path's surrounding spaces are trimmed.
  EXPECT_EQ(loaded.result.Model->TestDiscoveryResult2D,
            (std::vector<models::TextList>{{"x"}, {"a", "b"}, {"c"}, {"d"}}));
}

TEST(DependentScenarios, EachFaultyEntryEndsTheLoad) {
  Project project;
  const std::string notJson = project.Write("not.json", "{\"rows\": 1}");
  const std::string folder = project / "folder.json";
  fs::create_directories(folder);
  const std::string missing = project / "missing.json";
  std::vector<models::TextList> scratch;
  // The expected decode message comes from the same decoder the loader uses, so the case does not
  // hard-code its wording.
  const std::string decodeError = support::FromUserJson("{\"rows\": 1}", scratch).Error();

  struct Case {
    std::string entries;  // the YAML value of dependentScenariosJsonPaths
    std::string rule;     // after "Invalid yaml content: "
  };
  // Paths are single-quoted: a Windows path's backslashes stay as they are.
  const Case cases[] = {
      {"[5]", "Dependent test json path 5 is not a string"},
      {"[{a: 1}]", "Dependent test json path map[a:1] is not a string"},
      {"[\"   \"]", "Dependent test json path cannot be empty"},
      {"[' " + missing + " ']", "Dependent test json path " + missing + " does not exist"},
      {"['" + folder + "']",
       "Error reading dependent test json file " + folder + ": read " + folder + ": is a directory"},
      {"['" + notJson + "']", "Error unmarshalling dependent test json file " + notJson + ": " + decodeError},
      {"'" + notJson + "'", "Dependent test json paths must be a list of paths, not " + notJson},
  };
  // All cases use the same project; only the value of `dependentScenariosJsonPaths` changes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    auto loaded = LoadJob(project, "testDiscovery:\n  dependentScenariosJsonPaths: " + c.entries + "\n");
    ASSERT_TRUE(loaded.result.Err);
    // Each refusal carries `ERR::YML::VAL` and the rule after the shared prefix; e.g. `[{a: 1}]`
    // quotes the entry as "map[a:1]", and a path padded with spaces is trimmed before it is looked
    // up.
    EXPECT_EQ(CodedOf(loaded.result.Err), (Coded{"ERR::YML::VAL", "Invalid yaml content: " + c.rule, {}}));
    EXPECT_EQ(loaded.result.Model, nullptr);
  }

  // The user's own file: text that is not well-formed is refused with its
  // line, never read as other names.
  for (const std::string bad : {"caf\xe9", "a\\ud83d"}) {
    const std::string file = project.Write("ill-formed.json", "[[\"a\"],\n [\"" + bad + "\"]]");
    auto loaded = LoadJob(project, "testDiscovery:\n  dependentScenariosJsonPaths: ['" + file + "']\n");
    ASSERT_TRUE(loaded.result.Err) << bad;
    EXPECT_NE(loaded.result.Err.Error().find("parse error at line 2"), std::string::npos) << loaded.result.Err.Error();
  }

  // A good file before a faulty entry adds nothing either: the load fails.
  const std::string good = project.Write("good.json", R"([["a"]])");
  // Entries are checked one by one after "good.json" has already been read, yet the 7 still fails
  // the whole load.
  auto loaded = LoadJob(project, "testDiscovery:\n  dependentScenariosJsonPaths: ['" + good + "', 7]\n");
  EXPECT_TRUE(loaded.result.Err);
}

// ---- the systems of a discovery file ----

constexpr const char* kTree = R"([
  {"name": "root", "type": "folder", "runson": [{"os": "win"}, {"os": "linux"}],
   "children": [{"name": "a", "type": "file", "runson": [{"os": "linux"}, {"os": "mac"}], "children": null}]},
  {"name": "b", "type": "file", "runson": [{"os": "win"}]}
])";

TEST(DiscoveryFile, TheTreesSystemsAreReadEachNodeBeforeItsChildren) {
  Project project;
  const std::string file = project.Write("tree.json", kTree);
  auto names = RunsOnOfDiscoveryFile(file);
  ASSERT_TRUE(names.ok()) << names.err().Error();
  // Names are read in the order root, its child, then b, and a name is kept only once: win and
  // linux from root, mac from a, and b's win again adds nothing.
  EXPECT_EQ(*names, (std::vector<std::string>{"win", "linux", "mac"}));

  // An empty array gives no names; an object is not a tree and is refused, as is a path with no
  // file.
  EXPECT_EQ(*RunsOnOfDiscoveryFile(project.Write("empty.json", "[]")), std::vector<std::string>{});
  EXPECT_FALSE(RunsOnOfDiscoveryFile(project.Write("object.json", "{}")).ok());
  EXPECT_FALSE(RunsOnOfDiscoveryFile(project / "missing.json").ok());
  // The user's own file: a system whose text is not well-formed is refused
  // with its line.
  for (const std::string bad : {"lin\xe9ux", "linux\\ud83d"}) {
    auto refused = RunsOnOfDiscoveryFile(
        project.Write("ill-formed.json", "[{\"name\": \"r\",\n \"runson\": [{\"os\": \"" + bad + "\"}]}]"));
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_NE(refused.err().Error().find("parse error at line 2"), std::string::npos) << refused.err().Error();
  }

  // A tree nested beyond the limit is refused, not followed down the stack.
  std::string deep;
  // This makes one level more than `kMaxDiscoveryTreeDepth` of `[{"children": …}]`, with `null` at
  // the bottom, then closes every level.
  for (int i = 0; i <= support::kMaxDiscoveryTreeDepth; ++i) deep += R"([{"children": )";
  deep += "null";
  for (int i = 0; i <= support::kMaxDiscoveryTreeDepth; ++i) deep += "}]";
  auto refused = RunsOnOfDiscoveryFile(project.Write("deep.json", deep));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.err().Error().find("nested deeper than 1000"), std::string::npos) << refused.err().Error();
}

// The discovery file's systems act as the --runson flag when none is given, and they go through
// the same aliases, matrix filling and refusals as the flag.
TEST(DiscoveryFile, ItsSystemsStandInForAMissingRunsOnFlag) {
  struct Case {
    std::string name;
    std::string tree;
    std::string runsOn;  // the --runson flag
    std::string job;
    std::function<void(const LoadResult&)> check;
  };
  // An ASSERT inside the returned lambda leaves only the lambda, so a failed load skips the model
  // check and the loop goes on.
  const auto runson = [](std::string want) {
    return [want](const LoadResult& r) {
      ASSERT_FALSE(r.Err) << r.Err.Error();
      EXPECT_EQ(r.Model->Runson, want);
    };
  };
  // The error must start with `start` and name the file, for example "discovery.json" or
  // "missing.json".
  const auto refused = [](std::string start, std::string file) {
    return [start, file](const LoadResult& r) {
      ASSERT_TRUE(r.Err);
      EXPECT_TRUE(r.Err.Error().starts_with(start)) << r.Err.Error();
      EXPECT_NE(r.Err.Error().find(file), std::string::npos) << r.Err.Error();
    };
  };
  const Case cases[] = {
      {"one system through its alias", R"([{"runson": [{"os": "Windows 10"}]}])", "", "runson: linux\n", runson("win")},
      {"several fill the matrix", kTree, "", "runson: ${matrix.os}\nmatrix:\n  os: [mac]\n",
       [](const LoadResult& r) {
         ASSERT_FALSE(r.Err) << r.Err.Error();
         // The three systems of `kTree` replace the file's [mac] in their tree order.
         EXPECT_EQ(r.Model->Matrix.at("os"), (models::TextList{"win", "linux", "mac"}));
       }},
      {"several without a matrix", kTree, "", "runson: linux\n",
       [](const LoadResult& r) {
         ASSERT_TRUE(r.Err);
         EXPECT_EQ(r.Err.Error(), "multiple OS is not allowed without `matrix.os`. Provided Value: win,linux,mac");
       }},
      {"an unknown system", R"([{"runson": [{"os": "solaris"}]}])", "", "runson: linux\n",
       [](const LoadResult& r) {
         ASSERT_TRUE(r.Err);
         EXPECT_EQ(r.Err.Error(), "unsupported OS \"solaris\" passed in `--runson` flag");
       }},
      {"the flag wins over the file", kTree, "mac", "runson: linux\n", runson("mac")},
      {"a file that is not JSON is an error that names it", "runson: [win]", "", "runson: linux\n",
       refused("Unable to decode the discovery file ", "discovery.json")},
      {"a file that is no tree is an error that names it", R"({"runson": [{"os": "win"}]})", "", "runson: linux\n",
       refused("Unable to decode the discovery file ", "discovery.json")},
      {"a missing file is an error that names it", "", "", "runson: linux\n",
       refused("Unable to read the discovery file ", "missing.json")},
      {"a tree without systems changes nothing", R"([{"name": "a"}])", "", "runson: linux\n", runson("linux")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    const std::string file =
        c.name.starts_with("a missing file") ? project / "missing.json" : project.Write("discovery.json", c.tree);
    auto loaded = LoadJob(project, c.job, [&](LoaderHarness& h) {
      h.cfg.DiscoveryFile = file;
      h.cfg.RunsOn = c.runsOn;
    });
    c.check(loaded.result);
    // Even the refused cases log no error or warning; every failure comes back only as the load's
    // error.
    EXPECT_TRUE(loaded.harness->logger.Messages(Level::Error).empty());
    EXPECT_EQ(loaded.harness->logger.Messages(Level::Warn), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quorvex::yamlconfigmanager
