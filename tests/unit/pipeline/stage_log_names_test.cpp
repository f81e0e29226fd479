#include "pipeline/taskstagemanager/stage_log_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/system_forms.h"
#include "platform/temp_folder.h"
#include "support/utf8_path.h"

namespace quorvex::taskstagemanager {
namespace {

using testing::kWindows;

// `path` (UTF-8) with the system's own separators.
std::string SystemPath(const std::string& path) {
  return support::Utf8Path(path).make_preferred().string();
}

struct Shown {
  std::string type;
  std::string task;
  std::string name;
  int64_t attempt = 0;
};

// Each stage shown gets a log file of its own, in the order shown: the first
// keeps the name its stage gives, a later one whose name makes the same file
// (as the file system compares names) gets the first free "_<k>". "" in
// `want` marks a refusal.
TEST(StageLogNames, NoStagesLogTakesTheFileOfAnother) {
  const std::string tooLong(255, 'n');
  struct Case {
    const char* what;
    std::vector<Shown> shown;
    std::vector<std::string> want;  // below the logs folder
  };
  const Case cases[] = {
      {"one name in each folder",
       {{"scenario", "T1", "Login"}, {"prerun", "T1", "Login"}, {"prerun", "T2", "Login"}},
       {"job-1/scenarios/Login", "job-1/tasks/T1/Login", "job-1/tasks/T2/Login"}},
      {"the same name twice",
       {{"scenario", "T1", "Build"}, {"scenario", "T2", "Build"}},
       {"job-1/scenarios/Build", "job-1/scenarios/Build_1"}},
      {"letters' case",
       {{"scenario", "T1", "Build"}, {"scenario", "T1", "build"}},
       {"job-1/scenarios/Build", kWindows ? "job-1/scenarios/build_1" : "job-1/scenarios/build"}},
      {"letters' case beyond ASCII",
       {{"scenario", "T1", "\xc3\x89tape"},
        {"scenario", "T1", "\xc3\xa9tape"},
        {"scenario", "T1", "\xcf\x83"},
        {"scenario", "T1", "\xce\xa3"}},
       {"job-1/scenarios/\xc3\x89tape", kWindows ? "job-1/scenarios/\xc3\xa9tape_1" : "job-1/scenarios/\xc3\xa9tape",
        "job-1/scenarios/\xcf\x83", kWindows ? "job-1/scenarios/\xce\xa3_1" : "job-1/scenarios/\xce\xa3"}},
      {"task IDs that differ in case",
       {{"prerun", "T1", "x"}, {"prerun", "t1", "x"}},
       {"job-1/tasks/T1/x", kWindows ? "job-1/tasks/t1/x_1" : "job-1/tasks/t1/x"}},
      {"an attempt's name met",
       {{"scenario", "T1", "Build", 1}, {"scenario", "T1", "Build-retry-1"}},
       {"job-1/scenarios/Build-retry-1", "job-1/scenarios/Build-retry-1_1"}},
      // The suffixed name is itself a stage's: neither takes the other's.
      {"a suffixed name met",
       {{"scenario", "T1", "Build"}, {"scenario", "T1", "Build"}, {"scenario", "T1", "Build_1"}},
       {"job-1/scenarios/Build", "job-1/scenarios/Build_1", "job-1/scenarios/Build_1_1"}},
      {"an ID that leads elsewhere, alone refused",
       {{"prerun", "../T1", "x"}, {"prerun", "T1", "x"}},
       {"", "job-1/tasks/T1/x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto logs = platform::TempFolder::Make("qvx-stage-names-");
    ASSERT_TRUE(logs.ok()) << logs.err().Error();
    StageLogNames names;
    std::vector<std::string> got;
    for (const Shown& shown : c.shown) {
      TaskStage stage;
      stage.Type = shown.type;
      stage.Task = shown.task;
      stage.Name = shown.name;
      stage.RetryNumber = shown.attempt;
      auto path = names.Give(logs->path(), "job-1", stage);
      got.push_back(path.ok() ? *path : "");
    }
    std::vector<std::string> want;
    for (const std::string& rel : c.want) want.push_back(rel.empty() ? "" : SystemPath(logs->path() + "/" + rel));
    EXPECT_EQ(got, want);
  }

  // A name as long as a file name may be is shortened with its suffix.
  auto logs = platform::TempFolder::Make("qvx-stage-names-");
  ASSERT_TRUE(logs.ok());
  StageLogNames names;
  TaskStage stage;
  stage.Type = "scenario";
  stage.Name = tooLong;
  const std::string first = SystemPath(logs->path() + "/job-1/scenarios/" + tooLong);
  ASSERT_EQ(*names.Give(logs->path(), "job-1", stage), first);
  auto second = names.Give(logs->path(), "job-1", stage);
  ASSERT_TRUE(second.ok()) << second.err().Error();
  EXPECT_NE(*second, first);
  const std::string folder = SystemPath(logs->path() + "/job-1/scenarios/");
  ASSERT_TRUE(second->starts_with(folder + "nnnn")) << *second;
  EXPECT_LE(second->size() - folder.size(), 255u);
}

}  // namespace
}  // namespace quorvex::taskstagemanager
