// The execution plan as the console shows it: golden texts of two job files,
// and the edge cases of each block.
#include <gtest/gtest.h>

#include <functional>

#include "common/scoped_env.h"
#include "common/recording_logger.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/yaml_schema.h"
#include "yamlconfigmanager_test_support.h"

namespace quorvex::models {
namespace {

// Prints the plan of `model` in plain text: every info line followed by a
// line break.
std::string Plan(ZentrailYamlConfig& model) {
  // The plan is always printed with CI set to true, and the golden texts are written against that
  // setting.
  testing::ScopedEnv ci("CI", "true");
  terminal::TerminalHelper terminal;
  testing::RecordingLogger logger;
  model.PrettyPrint(logger, terminal);
  std::string text;
  // Any entry that is not at Info level fails the test. Every message ends with a line break, so
  // the returned text always ends with one.
  for (const auto& entry : logger.Entries()) {
    EXPECT_EQ(entry.level, lumber::Level::Info) << entry.message;
    text += entry.message + "\n";
  }
  return text;
}

// A decode error is reported, but the partly filled model is still returned so the comparison can
// show what was read.
ZentrailYamlConfig FromFixture(std::string_view name) {
  ZentrailYamlConfig model;
  auto err = support::FromYaml(testing::ReadText(testing::SourceFile(name)), model);
  EXPECT_FALSE(err) << err.Error();
  return model;
}

// Each name gives both the input YAML and its golden plan text beside it in the source tree.
TEST(PlanPrintoutTest, GoldenPlansOfTwoJobFiles) {
  for (std::string_view name : {"plan/hybrid_job", "plan/plain_job"}) {
    ZentrailYamlConfig model = FromFixture(std::string(name) + ".yaml");
    EXPECT_EQ(Plan(model), testing::ReadText(testing::SourceFile(std::string(name) + ".plan.txt"))) << name;
  }
}

// Printing changes the model. With CSV capture on, it adds a performanceStats artefact that shows
// in the plan and is also written by ToYaml afterwards.
TEST(PlanPrintoutTest, CapturedResultsBecomeAnArtefactOfTheJob) {
  ZentrailYamlConfig model;
  model.CaptureCSVResult = true;
  const std::string plan = Plan(model);
  ASSERT_EQ(model.UploadArtefacts.size(), 1u);
  EXPECT_EQ(model.UploadArtefacts[0].Name, "performanceStats");
  EXPECT_EQ(model.UploadArtefacts[0].Path, TextList{"performanceStats"});
  EXPECT_NE(plan.find("Artefacts:\n    performanceStats:    performanceStats\n"), std::string::npos) << plan;
  EXPECT_NE(support::ToYaml(model).find("uploadArtefacts:\n    - name: performanceStats\n"), std::string::npos);
}

// An artefact the user already named performanceStats is kept with its own path and position, and
// no second one is added.
TEST(PlanPrintoutTest, TheUsersOwnPerformanceStatsArtefactStands) {
  ZentrailYamlConfig model;
  model.CaptureCSVResult = true;
  model.UploadArtefacts.push_back({"report", {"out/report"}, {}});
  model.UploadArtefacts.push_back({"performanceStats", {"stats/csv"}, {}});
  const std::string plan = Plan(model);
  ASSERT_EQ(model.UploadArtefacts.size(), 2u);
  EXPECT_EQ(model.UploadArtefacts[1].Path, TextList{"stats/csv"});
  EXPECT_NE(plan.find("    performanceStats:    stats/csv\n"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("performanceStats:    performanceStats"), std::string::npos) << plan;
}

// Examples from the cases: per-OS parallelism is shown before the default one. Only the first
// label that names a priority is shown, in lower case, so "HIGH" becomes "high" and "low" is
// ignored. A fail-fast limit of 0 is still printed, unlike an unset limit.
TEST(PlanPrintoutTest, EachBlockShowsWhatItHas) {
  struct Case {
    std::string name;
    std::function<void(ZentrailYamlConfig&)> set;
    std::string line;  // one whole line of the plan, or "!" + text that must not appear
  };
  const Case cases[] = {
      {"parallelism alone", [](auto& m) { m.Parallelism = 2; }, "Parallelism:     2"},
      {"per-OS and default",
       [](auto& m) {
         m.Parallelism = 2;
         m.MacParallelism = 1;
       },
       "Parallelism:     Mac - 1  Default - 2"},
      {"per-OS alone", [](auto& m) { m.LinuxParallelism = 4; }, "Parallelism:     Linux - 4"},
      {"no parallelism", [](auto&) {}, "!Parallelism"},
      {"autosplit", [](auto& m) { m.AutoSplit = true; }, "Mode:    autosplit"},
      {"matrix", [](auto& m) { m.Matrix["os"] = {"linux"}; }, "Mode:    matrix"},
      {"the first priority label only",
       [](auto& m) {
         m.JobLabel = {"team-a", "HIGH", "low"};
       },
       "Job Priority:    high"},
      {"no priority label", [](auto& m) { m.JobLabel = {"team-a"}; }, "!Job Priority"},
      {"a framework with a name only", [](auto& m) { m.Framework.Name = "raw"; }, "    discoveryType:    "},
      {"additional args without a level",
       [](auto& m) {
         m.Framework.Name = "raw";
         m.Framework.AdditionalArgs.emplace();
       },
       "        discoveryLevel: "},
      {"a source payload without platform", [](auto& m) { m.SourcePayload.Link = "https://x"; }, "!Source Payload"},
      {"a source payload that verifies",
       [](auto& m) {
         m.SourcePayload.Platform = "git";
         m.SourcePayload.VerifySSL = true;
       },
       "Source Payload Verify SSL certificate:    true"},
      {"a source payload without link", [](auto& m) { m.SourcePayload.Platform = "git"; }, "Source Payload URL:    "},
      {"an artefact without path",
       [](auto& m) {
         m.UploadArtefacts = {{"empty", {}, {}}};
       },
       "    empty"},
      {"no fail fast limit", [](auto&) {}, "!Fail Fast"},
      {"a fail fast limit of 0", [](auto& m) { m.FailFast.MaxNumberOfTests = 0; }, "    Max Number of Tests:    0"},
  };
  for (const auto& c : cases) {
    ZentrailYamlConfig model;
    c.set(model);
    const std::string plan = Plan(model);
    if (c.line.starts_with("!")) {
      EXPECT_EQ(plan.find(c.line.substr(1)), std::string::npos) << c.name << "\n" << plan;
    } else {
      // Wrapping the expected line in line breaks forces a whole-line match. Because the plan's
      // first line has no break before it, this check can never match the first line.
      EXPECT_NE(plan.find("\n" + c.line + "\n"), std::string::npos) << c.name << "\n" << plan;
    }
  }
}

}  // namespace
}  // namespace quorvex::models
