// Base files as the loaded model shows them: variables and values merged over
// two levels, zero values that never override, missing files and cycles.
#include <gtest/gtest.h>

#include "platform/file_tree.h"
#include "yamlconfigmanager_test_support.h"

namespace quorvex::yamlconfigmanager {
namespace {

constexpr std::string_view kV = "version: \"0.2\"\n" QVX_UNSPLIT "";

TEST(InheritanceTest, TwoLevelsMergeWithTheListingFileWinning) {
  Project project;
  project.Write("quorvex.yaml", std::string(kV) +
                                    "base:\n  yamls: [bases/b1.yaml, bases/b2.yaml]\n"
                                    "env:\n  B: \"3\"\n"
                                    "retryOnFailure: false\n"
                                    "pre: [z]\n"
                                    "testRunnerCommand: run ${WHO} ${FROM_C1}\n");
  project.Write("bases/b1.yaml", std::string(kV) +
                                     "base:\n  yamls: [c1.yaml]\n"
                                     "vars:\n  WHO: b1\n"
                                     "env:\n  A: \"1\"\n  B: \"2\"\n"
                                     "retryOnFailure: true\n"
                                     "concurrency: 2\n"
                                     "pre: [x, y]\n"
                                     "post: [p1]\n");
  project.Write("bases/b2.yaml", std::string(kV) +
                                     "vars:\n  WHO: b2\n"
                                     "concurrency: 4\n"
                                     "runson: linux\n");
  // Next to b1, which lists it.
  project.Write("bases/c1.yaml", std::string(kV) +
                                     "vars:\n  WHO: c1\n  FROM_C1: c\n"
                                     "concurrency: 9\n"
                                     "testSuiteTimeout: 90\n"
                                     "post: [p0]\n");
  LoaderHarness harness(project);
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  const auto& model = *loaded.Model;
  EXPECT_EQ(model.TestRunnerCommand, "run b1 c");  // b1's variable ranks before c1's
  EXPECT_EQ(model.Env, (models::TextMap{{"A", "1"}, {"B", "3"}}));
  EXPECT_TRUE(model.RetryOnFailure);  // false in the job file is a zero value
  EXPECT_EQ(model.Pre, models::TextList{"z"});
  EXPECT_EQ(model.Post, models::TextList{"p1"});  // b1 wins over its own base
  EXPECT_EQ(model.Concurrency, 4);                // the later base wins
  EXPECT_EQ(model.Runson, "linux");
  EXPECT_EQ(model.TestSuiteTimeout, 90);  // only the deepest base sets it
  EXPECT_EQ(model.Version, "0.2");
}

TEST(InheritanceTest, JobFileValuesWinAndItsZeroValuesDoNot) {
  Project project;
  project.Write("quorvex.yaml", std::string(kV) + "base:\n  yamls: [b.yaml]\nconcurrency: 7\nrunson: \"\"\n");
  project.Write("b.yaml", std::string(kV) + "concurrency: 3\nrunson: mac\npre: [x, y]\n");
  LoaderHarness harness(project);
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  EXPECT_EQ(loaded.Model->Concurrency, 7);
  EXPECT_EQ(loaded.Model->Runson, "mac");
  EXPECT_EQ(loaded.Model->Pre, (models::TextList{"x", "y"}));
}

TEST(InheritanceTest, BaseFileUsesTheJobFilesVariables) {
  Project project;
  project.Write("quorvex.yaml", std::string(kV) + "base:\n  yamls: [b.yaml]\nvars:\n  OS: win\n");
  project.Write("b.yaml",
                std::string(kV) + "vars:\n  OS: mac\n  SUITE: smoke\nrunson: ${OS}\ntestSuites: [\"${SUITE}\"]\n");
  LoaderHarness harness(project);
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  EXPECT_EQ(loaded.Model->Runson, "win");
  EXPECT_EQ(loaded.Model->TestSuits, models::TextList{"smoke"});
}

TEST(InheritanceTest, FailuresOfBaseFiles) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;  // besides quorvex.yaml
    std::string job;
    std::string code;
    std::string message;  // a part of the message
  };
  const Case cases[] = {
      {"missing base",
       {},
       std::string(kV) + "base:\n  yamls: [gone.yaml]\n",
       "ERR::BASE::ZRY",
       "Unable to find base quorvex config file."},
      {"file lists itself",
       {},
       std::string(kV) + "base:\n  yamls: [./quorvex.yaml]\n",
       "ERR::INH::ZR_YAML",
       "Unable to inherit yaml because of same yaml path"},
      {"two files list each other",
       {{"a.yaml", std::string(kV) + "base:\n  yamls: [quorvex.yaml]\n"}},
       std::string(kV) + "base:\n  yamls: [a.yaml]\n",
       "ERR::INH::ZR_YAML",
       "Unable to inherit yaml because base files list each other in a cycle: "},
      {"three files in a ring",
       {{"a.yaml", std::string(kV) + "base:\n  yamls: [sub/b.yaml]\n"},
        {"sub/b.yaml", std::string(kV) + "base:\n  yamls: [../a.yaml]\n"}},
       std::string(kV) + "base:\n  yamls: [a.yaml]\n",
       "ERR::INH::ZR_YAML",
       "a.yaml -> "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    project.Write("quorvex.yaml", c.job);
    for (const auto& [name, text] : c.files) project.Write(name, text);
    LoaderHarness harness(project);
    auto loaded = harness.Load();
    ASSERT_TRUE(loaded.Err);
    EXPECT_EQ(loaded.Model, nullptr);
    const Coded coded = CodedOf(loaded.Err);
    EXPECT_EQ(coded.code, c.code);
    EXPECT_NE(coded.message.find(c.message), std::string::npos) << coded;
  }
}

TEST(InheritanceTest, CycleErrorNamesEveryFileOnIt) {
  Project project;
  project.Write("quorvex.yaml", std::string(kV) + "base:\n  yamls: [a.yaml]\n");
  project.Write("a.yaml", std::string(kV) + "base:\n  yamls: [b.yaml]\n");
  project.Write("b.yaml", std::string(kV) + "base:\n  yamls: [a.yaml]\n");
  LoaderHarness harness(project);
  auto loaded = harness.Load();
  // Files on the chain are named by their absolute paths, as the system
  // spells them.
  auto absolute = [&](const char* name) { return *platform::AbsolutePath(project / name); };
  const std::string a = absolute("a.yaml");
  const std::string b = absolute("b.yaml");
  EXPECT_EQ(CodedOf(loaded.Err), (Coded{"ERR::INH::ZR_YAML",
                                        "Unable to inherit yaml because base files list each other in a cycle: " +
                                            absolute("quorvex.yaml") + " -> " + a + " -> " + b + " -> " + a,
                                        {}}));
}

// A chain of 32 bases loads; one more file stops the load before anything
// is substituted, naming the file that went too deep.
TEST(InheritanceTest, ChainsDeeperThan32FilesAreRefused) {
  for (int depth : {32, 33}) {
    SCOPED_TRACE(depth);
    Project project;
    project.Write("quorvex.yaml", std::string(kV) + "runson: linux\nbase:\n  yamls: [b1.yaml]\n");
    for (int n = 1; n <= depth; ++n) {
      const std::string next = n < depth ? "base:\n  yamls: [b" + std::to_string(n + 1) + ".yaml]\n" : "";
      project.Write("b" + std::to_string(n) + ".yaml",
                    std::string(kV) + "concurrency: " + std::to_string(n) + "\n" + next);
    }
    LoaderHarness harness(project);
    auto loaded = harness.Load();
    if (depth == 32) {
      ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
      EXPECT_EQ(loaded.Model->Concurrency, 1);  // the nearest base wins over those below it
      continue;
    }
    EXPECT_EQ(CodedOf(loaded.Err),
              (Coded{"ERR::INH::ZR_YAML",
                     "Unable to inherit yaml because base files are nested deeper than 32 levels at " +
                         (project / "b33.yaml"),
                     {}}));
  }
}

TEST(InheritanceTest, VersionsMustMatchAsWritten) {
  Project project;
  project.Write("quorvex.yaml", "base:\n  yamls: [b.yaml]\n");
  project.Write("b.yaml", "version: \"0.1\"\n");
  LoaderHarness harness(project);
  auto loaded = harness.Load();
  const Coded coded = CodedOf(loaded.Err);
  EXPECT_EQ(coded.code, "ERR::PAR::ZR_YAML");
  EXPECT_NE(coded.message.find("Unable to inherit yaml because of yaml version mismatch."), std::string::npos) << coded;
}

}  // namespace
}  // namespace quorvex::yamlconfigmanager
