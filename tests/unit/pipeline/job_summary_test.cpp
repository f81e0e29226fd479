// The job summary from service answers to what the user sees: golden files of
// `.quorvex/result.json` and of the printed table for a completed job, a job
// with failed tasks, an aborted job and a job with test IDs; the stage
// statistics, durations, colours, alignment and the file's writing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/scoped_env.h"
#include "common/recording_logger.h"
#include "common/test_paths.h"
#include "common/written_text.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/lumber.h"
#include "foundation/requests/requests.h"
#include "foundation/terminal/terminal_helper.h"
#include "foundation/terminal_test_support.h"
#include "pipeline/jobmanager/api_job_manager.h"
#include "pipeline/jobmanager/durations.h"
#include "pipeline/jobmanager/job_summary_manager.h"
#include "platform/temp_folder.h"
#include "support/json_codec.h"

namespace quorvex::jobmanager {
namespace {

// The job answer of the sentinel service, as the tracker reads it.
struct JobAnswer {
  std::string Status;
  Job Data;
  std::string ExecutionTime;
};

}  // namespace
}  // namespace quorvex::jobmanager

namespace quorvex::support::schema {

template <>
struct RecordSchema<jobmanager::JobAnswer> {
  static std::string_view Name() { return "JobAnswer"; }
  static std::span<const FieldDesc> Fields() {
    using jobmanager::JobAnswer;
    static constexpr FieldDesc kFields[] = {JsonField<&JobAnswer::Status>("status"),
                                            JsonField<&JobAnswer::Data>("data"),
                                            JsonField<&JobAnswer::ExecutionTime>("executionTime")};
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::jobmanager {
namespace {

using namespace std::chrono_literals;
using lumber::Level;

std::string Fixture(const std::string& name) {
  std::ifstream in(quorvex::testing::SourceDir() + "/tests/fixtures/jobsummary/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A requester for managers whose service calls a test does not make.
class NoRequests final : public requests::Requester {
 public:
  requests::APIResponse SendAPIRequest(const support::Context&, std::string_view, std::string_view, std::string_view,
                                       const requests::QueryParams&, std::string_view, std::string_view) override {
    return {"", 0, support::New("no service here")};
  }
  support::Result<std::string> FetchAPIResponseWithBasicAuth(const support::Context&, std::string_view,
                                                             std::string_view, std::string_view,
                                                             std::string_view) override {
    return support::New("no service here");
  }
};

class JobSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempFolder::Make("qvx-summary-");
    ASSERT_TRUE(dir.ok()) << dir.err().Error();
    target_.emplace(std::move(*dir));
    cfg_.Env = "prod";
    cfg_.TargetDirectory = target_->path();
  }

  // What the trackers and the summary task do with the answers, in their
  // order: task summaries and their time together, the summary, the stages
  // and their statistics, the failed-task count.
  JobDetailedSummary Summarise(const std::string& name, bool withTestIDs) {
    JobAnswer answer;
    auto err = support::FromServiceJson(Fixture(name + ".job.json"), answer);
    EXPECT_FALSE(err) << err.Error();
    StagesByTask stages;
    err = support::FromServiceJson(Fixture(name + ".stages.json"), stages);
    EXPECT_FALSE(err) << err.Error();

    const Job& job = answer.Data;
    std::vector<TaskSummary> tasks;
    for (const auto& task : job.Tasks) tasks.push_back(task.ToTaskSummary());
    const JobDurations durations = MeasureJob(logger_, job);
    JobDetailedSummary summary = job.ToJobDetailedSummary(
        cfg_.Env, std::move(tasks), durations.cumulative, durations.execution, answer.ExecutionTime,
        withTestIDs ? manager_.GetTestIds(job.Tasks) : std::vector<std::string>{});
    auto counts = summary.UpdateWithStages(stages);
    auto failed = manager_.GetFailedTasks(support::Context::Background(), job);
    if (failed.ok() && !failed->Tasks.empty()) summary.Summary.FailedTasks = static_cast<int64_t>(failed->Tasks.size());
    summary.Summary.TotalStageInfo = ToStageStats(counts);
    return summary;
  }

  // The lines the table printed, each ended by a line break.
  std::string Printed() const {
    std::string out;
    for (const auto& line : logger_.Messages(Level::Info)) out += line + "\n";
    return out;
  }

  testing::ScopedEnv ci_{"CI", "true"};
  std::optional<platform::TempFolder> target_;
  config::Config cfg_;
  testing::RecordingLogger logger_;
  terminal::TerminalHelper th_;
  NoRequests requester_;
  jobAPIManager manager_{{.cfg = cfg_, .logger = logger_, .th = th_, .requester = requester_}};
  JobSummaryManager summaries_{{.logger = logger_, .th = th_, .cfg = cfg_}};
};

TEST_F(JobSummaryTest, GoldenResultFilesAndPrintedTables) {
  const std::pair<const char*, bool> cases[] = {
      {"completed", false}, {"failed_tasks", false}, {"aborted", false}, {"test_ids", true}};
  for (const auto& [name, withTestIDs] : cases) {
    logger_.Clear();
    JobDetailedSummary summary = Summarise(name, withTestIDs);
    summaries_.PrettyPrint(summary.Summary);
    ASSERT_FALSE(summaries_.SaveJobSummary(summary)) << name;
    const auto path = std::filesystem::path(target_->path()) / ".quorvex" / "result.json";
    EXPECT_EQ(testing::ReadAll(path) + "\n", Fixture(std::string(name) + ".result.json")) << name;
    EXPECT_EQ(Printed(), Fixture(std::string(name) + ".summary.txt")) << name;

    // What was written reads back to the same summary.
    JobDetailedSummary again;
    ASSERT_FALSE(support::FromServiceJson(testing::ReadAll(path), again)) << name;
    EXPECT_EQ(support::ToJson(again, 4), testing::ReadAll(path)) << name;
  }
}

}  // namespace
}  // namespace quorvex::jobmanager

namespace quorvex::jobmanager {
namespace {

support::Timestamp At(const char* text) {
  return *support::Timestamp::Parse(text);
}

TaskStageSummary Stage(const char* type, const char* status, int64_t order, bool created = true) {
  TaskStageSummary s;
  s.ID = std::string(type) + "-" + status + "-" + std::to_string(order);
  s.Type = type;
  s.Status = status;
  s.Order = order;
  if (created) s.CreatedAt = At("2024-01-01T00:00:00Z");
  return s;
}

TaskSummary TaskWithID(const char* id) {
  TaskSummary t;
  t.ID = id;
  return t;
}

JobSummary SummaryOf(const char* status, const char* testExecutionTime) {
  JobSummary s;
  s.Status = status;
  s.JobTestExecutionTime = testExecutionTime;
  return s;
}

JobDetailedSummary DetailedWithID(const char* id) {
  JobDetailedSummary s;
  s.ID = id;
  return s;
}

TEST(UpdateWithStages, CountsEachOrderOnceByItsLastTry) {
  struct Case {
    const char* name;
    std::vector<TaskStageSummary> stages;
    int64_t total, passed;
    size_t shown;
  };
  const Case cases[] = {
      {"passed on the third try",
       {Stage("scenario", "failed", 1), Stage("scenario", "failed", 1), Stage("scenario", "passed", 1)},
       1,
       1,
       3},
      {"failed on the last try",
       {Stage("scenario", "failed", 1), Stage("scenario", "passed", 1), Stage("scenario", "failed", 1)},
       1,
       0,
       3},
      {"a try without a creation time does not decide",
       {Stage("scenario", "failed", 1), Stage("scenario", "passed", 1, false)},
       1,
       0,
       2},
      {"only tries without a creation time", {Stage("scenario", "passed", 1, false)}, 1, 0, 1},
      {"every finished good status passes",
       {Stage("scenario", "completed", 1), Stage("scenario", "skipped", 2), Stage("scenario", "ignored", 3),
        Stage("scenario", "passed", 4), Stage("scenario", "Passed", 5)},
       5,
       4,
       5},
  };
  for (const auto& c : cases) {
    JobDetailedSummary summary;
    summary.Tasks = {TaskWithID("t")};
    auto counts = summary.UpdateWithStages({{"t", c.stages}});
    EXPECT_EQ(counts["scenario"].TotalStages, c.total) << c.name;
    EXPECT_EQ(counts["scenario"].PassStages, c.passed) << c.name;
    EXPECT_EQ(summary.Tasks[0].Stages.size(), c.shown) << c.name;
  }
}

TEST(UpdateWithStages, SkipsOtherTypesAndCountsTasksWithoutSummary) {
  JobDetailedSummary summary;
  summary.Tasks = {TaskWithID("t1"), TaskWithID("t2")};
  auto counts = summary.UpdateWithStages({{"t1",
                                           {Stage("setup-runtime", "completed", 0), Stage("prerun", "completed", 1),
                                            Stage("artefact", "failed", 2), Stage("postrun", "failed", 3)}},
                                          {"gone", {Stage("test_discovery", "passed", 0)}}});
  ASSERT_EQ(summary.Tasks[0].Stages.size(), 2u);
  EXPECT_EQ(summary.Tasks[0].Stages[0].Type, "prerun");
  EXPECT_EQ(summary.Tasks[0].Stages[1].Type, "postrun");
  EXPECT_TRUE(summary.Tasks[1].Stages.empty());
  EXPECT_EQ(counts.count("setup-runtime"), 0u);
  EXPECT_EQ(counts.count("artefact"), 0u);
  EXPECT_EQ(counts["test_discovery"].TotalStages, 1);
  EXPECT_EQ(counts["test_discovery"].PassStages, 1);

  auto stats = ToStageStats(counts);
  EXPECT_EQ(stats["postrun"].StageFailedPercent, 100.0f);
  EXPECT_EQ(stats["postrun"].StagePassPercent, 0.0f);
  EXPECT_EQ(stats["prerun"].TotalStage, 1);
  EXPECT_EQ(ToStageStats({{"scenario", {3, 2}}})["scenario"].StageFailedPercent, 100.0f / 3);
  EXPECT_TRUE(ToStageStats({{"scenario", {0, 0}}}).empty());
}

TEST(JobDuration, AbortedJobsCountFromCreationToTheLastUpdate) {
  struct Case {
    const char* status;
    const char* start;  // nullptr: unset
    std::chrono::nanoseconds want;
  };
  const Case cases[] = {
      {"aborted", nullptr, 0ns},
      {"aborted", "2024-01-01T10:00:10Z", 5min + 30s},
      {"completed", "2024-01-01T10:00:10Z", 4min + 50s},
      {"completed", nullptr, 0ns},
      {"Aborted", "2024-01-01T10:00:10Z", 4min + 50s},
  };
  for (const auto& c : cases) {
    Job job;
    job.Status = c.status;
    job.CreatedAt = At("2024-01-01T10:00:00Z");
    job.UpdateAt = At("2024-01-01T10:05:30Z");
    if (c.start) job.StartTime = At(c.start);
    job.EndTime = At("2024-01-01T10:05:00Z");
    EXPECT_EQ(job.Duration(), c.want) << c.status << " " << (c.start ? c.start : "unset");
    EXPECT_EQ(job.ToJobDetailedSummary("prod", {}, 0ns, 0ns, "", {}).Summary.TotalTime, c.want);
  }
}

// The durations of an ended job from the service's times: a task that has not
// ended counts 0 unreported; a span that cannot be right counts 0 and is
// reported once; a sum never passes what a duration holds.
TEST(MeasureJob, SpansThatCannotBeRightCountZeroAndAreReportedOnce) {
  struct TaskTimes {
    const char* start;  // nullptr: unset
    const char* end;
  };
  struct Case {
    const char* name;
    const char* status;
    const char* start;
    const char* end;
    const char* updated;
    std::vector<TaskTimes> tasks;
    std::chrono::nanoseconds total, execution, cumulative;
    std::vector<std::chrono::nanoseconds> perTask;
    std::vector<std::string> warnings;  // a part of each warning, in order
  };
  const char* t0 = "2024-01-01T10:00:00Z";
  const char* t1 = "2024-01-01T10:01:00Z";
  const char* t2 = "2024-01-01T10:02:00Z";
  const char* far = "9999-12-31T23:59:59Z";
  const Case cases[] = {
      {"two tasks still running",
       "timeout",
       t0,
       t2,
       t2,
       {{t0, nullptr}, {t1, nullptr}},
       2min,
       2min,
       0ns,
       {0ns, 0ns},
       {}},
      {"one running, one passed", "timeout", t0, t2, t2, {{t0, nullptr}, {t0, t1}}, 2min, 2min, 1min, {0ns, 1min}, {}},
      {"a task that never started",
       "completed",
       t0,
       t2,
       t2,
       {{nullptr, t1}, {t1, t2}},
       2min,
       2min,
       1min,
       {0ns, 1min},
       {}},
      {"a task that ends before it starts",
       "completed",
       t0,
       t2,
       t2,
       {{t2, t1}, {t0, t1}},
       2min,
       2min,
       1min,
       {0ns, 1min},
       {"task a ", "end before they start (from 2024-01-01T10:02:00Z to 2024-01-01T10:01:00Z)"}},
      {"a task in year 9999",
       "completed",
       t0,
       t2,
       t2,
       {{t0, far}, {t0, t1}},
       2min,
       2min,
       1min,
       {0ns, 1min},
       {"task a ", "span more than a duration holds"}},
      {"a job that ends before it starts, once",
       "completed",
       t2,
       t0,
       t2,
       {},
       0ns,
       0ns,
       0ns,
       {},
       {"job j ", "end before they start"}},
      {"an aborted job updated before its creation",
       "aborted",
       t1,
       t2,
       "2024-01-01T09:00:00Z",
       {},
       0ns,
       1min,
       0ns,
       {},
       {"job j ", "end before they start (from 2024-01-01T10:00:00Z to 2024-01-01T09:00:00Z)"}},
      // Each 200 years: together past 292.
      {"tasks whose time together passes what a duration holds",
       "completed",
       t0,
       t2,
       t2,
       {{"1800-01-01T00:00:00Z", "2000-01-01T00:00:00Z"}, {"1800-01-01T00:00:00Z", "2000-01-01T00:00:00Z"}},
       2min,
       2min,
       std::chrono::hours(24) * 73048,
       {std::chrono::hours(24) * 73048, std::chrono::hours(24) * 73048},
       {"task b ", "left out of the cumulative time"}},
  };
  for (const auto& c : cases) {
    Job job;
    job.ID = "j";
    job.Status = c.status;
    job.CreatedAt = At(t0);
    job.StartTime = At(c.start);
    job.EndTime = At(c.end);
    job.UpdateAt = At(c.updated);
    char id = 'a';
    for (const auto& times : c.tasks) {
      Task task;
      task.ID = std::string(1, id++);
      if (times.start) task.StartTime = At(times.start);
      if (times.end) task.EndTime = At(times.end);
      job.Tasks.push_back(task);
    }
    testing::RecordingLogger logger;
    const JobDurations got = MeasureJob(logger, job);
    EXPECT_EQ(got.total, c.total) << c.name;
    EXPECT_EQ(got.total, job.Duration()) << c.name;
    EXPECT_EQ(got.execution, c.execution) << c.name;
    EXPECT_EQ(got.cumulative, c.cumulative) << c.name;
    EXPECT_EQ(got.tasks, c.perTask) << c.name;
    const auto warnings = logger.Messages(Level::Warn);
    ASSERT_EQ(warnings.size(), c.warnings.empty() ? 0u : 1u) << c.name;
    for (const auto& part : c.warnings) EXPECT_NE(warnings[0].find(part), std::string::npos) << c.name << ": " << part;
    EXPECT_TRUE(logger.Messages(Level::Info).empty()) << c.name;
  }
}

// A task's ID is the service's text: shown escaped in the warning.
TEST(MeasureJob, TheWarningShowsTheServicesTextEscaped) {
  Job job;
  job.Tasks.resize(1);
  job.Tasks[0].ID = "t\x1b[2J\u202e";
  job.Tasks[0].StartTime = At("2024-01-01T10:00:00Z");
  job.Tasks[0].EndTime = At("2023-01-01T10:00:00Z");
  testing::RecordingLogger logger;
  MeasureJob(logger, job);
  const auto warnings = logger.Messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("task t\\x1b[2J\\u202e "), std::string::npos) << warnings[0];
}

class SummaryTableTest : public ::testing::Test {
 protected:
  std::string Row(const JobSummary& summary, const std::string& key) const {
    for (const auto& row : manager_.SummaryTable(summary)) {
      if (row.First == key) return row.Second;
    }
    ADD_FAILURE() << "no row " << key;
    return {};
  }

  testing::ColourConsole console_;
  config::Config cfg_;
  testing::RecordingLogger logger_;
  terminal::TerminalHelper th_{nullptr, terminal::TerminalOptions{.out = console_.pty.out()}};
  JobSummaryManager manager_{{.logger = logger_, .th = th_, .cfg = cfg_}};
};

TEST_F(SummaryTableTest, DurationTexts) {
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0ns, "0s"},
      {999ns, "999ns"},
      {1500ns, "1.5µs"},
      {850ms, "850ms"},
      {1250us, "1.25ms"},
      {1s, "1s"},
      {62500ms, "1m2.5s"},
      {4min, "4m0s"},
      {1h, "1h0m0s"},
      {3723s + 1ns, "1h2m3.000000001s"},
      {26h + 15min + 30s, "26h15m30s"},
  };
  for (const auto& [d, text] : cases) {
    JobSummary summary;
    summary.TotalTime = d;
    summary.BuildTimeConsumed = d;
    EXPECT_EQ(Row(summary, "Job Duration Time"), text) << d.count();
    EXPECT_EQ(Row(summary, "Cumulative Time Consumed"), text) << d.count();
  }
}

TEST_F(SummaryTableTest, ColoursAndEmptyStatistics) {
  ASSERT_TRUE(console_.pty.ok());
  const auto green = [](const std::string& s) { return "\x1b[92m" + s + "\x1b[0m"; };
  const auto red = [](const std::string& s) { return "\x1b[91m" + s + "\x1b[0m"; };

  // No statistics at all: every percentage 0.00% and uncoloured.
  JobSummary empty = SummaryOf("completed", "1m");
  const auto rows = manager_.SummaryTable(empty);
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_EQ(Row(empty, "Total Stages"), "0");
  for (size_t i = 5; i < 13; ++i) EXPECT_EQ(rows[i].Second, "0.00%") << rows[i].First;

  JobSummary s = SummaryOf("completed", "1m");
  s.TotalStageInfo = {{"test_discovery", {0, 100, 2}}, {"prerun", {0.004f, 99.996f, 3}}, {"scenario", {25, 75, 4}}};
  EXPECT_EQ(Row(s, "Pass discovery stage percentage"), green("100.00%"));
  EXPECT_EQ(Row(s, "Failed discovery stage percentage"), "0.00%");
  EXPECT_EQ(Row(s, "Pass pre stage percentage"), "100.00%");  // shown rounded, still below 100
  EXPECT_EQ(Row(s, "Failed pre stage percentage"), red("0.00%"));
  EXPECT_EQ(Row(s, "Pass test stage percentage"), "75.00%");
  EXPECT_EQ(Row(s, "Failed test stage percentage"), red("25.00%"));
  EXPECT_EQ(Row(s, "Total Stages"), "9");

  const std::pair<const char*, bool> statuses[] = {{"completed", true}, {"Running", true},  {"initiated", true},
                                                   {"skipped", true},   {"ignored", true},  {"PASSED", true},
                                                   {"failed", false},   {"aborted", false}, {"", false}};
  for (const auto& [status, good] : statuses) {
    s.Status = status;
    EXPECT_EQ(Row(s, "Test Execution Time"), good ? green("1m") : red("1m")) << status;
  }
}

TEST_F(SummaryTableTest, KeysLineUpWithColouredKeysAndValues) {
  JobSummary s = SummaryOf("failed", "2m");
  manager_.PrettyPrint(s);
  // One message, so that nothing logged meanwhile lands inside the table.
  const auto messages = logger_.Messages(Level::Info);
  ASSERT_EQ(messages.size(), 1u);
  std::vector<std::string> lines;
  const std::string block = messages[0].substr(1);  // after the leading line break
  const std::string badge = th_.JobStatus("failed", true) + "\n";
  ASSERT_TRUE(block.starts_with(badge)) << block;
  for (size_t at = badge.size(); at < block.size();) {
    const size_t end = block.find('\n', at + 1);
    lines.push_back(block.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
    if (end == std::string::npos) break;
    at = end;
  }
  ASSERT_EQ(lines.size(), 15u) << block;
  EXPECT_EQ(lines[14], "");
  // Keys are bold; the value starts four blanks after the longest key.
  const std::string longest = "Failed discovery stage percentage";
  EXPECT_EQ(lines[0], "    " + th_.Bold("Test Execution Time") + ":" + std::string(longest.size() - 19 + 4, ' ') +
                          th_.Colored("2m", terminal::kHiRed));
  EXPECT_EQ(lines[6], "    " + th_.Bold(longest) + ":    0.00%");
}

class SaveJobSummaryTest : public JobSummaryTest {
 protected:
  std::filesystem::path Result() const { return std::filesystem::path(target_->path()) / ".quorvex" / "result.json"; }
};

TEST_F(SaveJobSummaryTest, ReplacesAnExistingFileWhole) {
  JobDetailedSummary first;
  first.ID = "first-job-with-a-long-id";
  first.Remark = std::string(500, 'r');
  ASSERT_FALSE(summaries_.SaveJobSummary(first));
  JobDetailedSummary second;
  second.ID = "second";
  ASSERT_FALSE(summaries_.SaveJobSummary(second));
  EXPECT_EQ(testing::ReadAll(Result()), support::ToJson(second, 4));
  EXPECT_EQ(std::filesystem::status(Result()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
  // Nothing but the summary is left in the folder.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(Result().parent_path()), std::filesystem::directory_iterator()),
      1);
}

TEST_F(SaveJobSummaryTest, ALinkAtTheNameIsReplacedNotFollowed) {
  const auto outside = std::filesystem::path(target_->path()) / "elsewhere.txt";
  std::ofstream(outside) << "keep me";
  std::filesystem::create_directories(Result().parent_path());
  std::filesystem::create_symlink(outside, Result());
  ASSERT_FALSE(summaries_.SaveJobSummary(DetailedWithID("j")));
  EXPECT_EQ(testing::ReadAll(outside), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(Result()));
  EXPECT_EQ(testing::ReadAll(Result()), support::ToJson(DetailedWithID("j"), 4));
}

TEST_F(SaveJobSummaryTest, AWorkFolderThatCannotBeMadeIsReported) {
  std::ofstream(std::filesystem::path(target_->path()) / ".quorvex") << "a file, not a folder";
  auto err = summaries_.SaveJobSummary(JobDetailedSummary{});
  ASSERT_TRUE(err);
  const errs::Err* coded = errs::AsErr(err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code, "ERR::OS::CRT_DIR");
  EXPECT_TRUE(coded->Message.starts_with("Error while creating the directory ")) << coded->Message;
}

}  // namespace
}  // namespace quorvex::jobmanager
