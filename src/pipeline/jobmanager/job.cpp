/*
 * Declares the JSON schemas of Task and Job for the schema-driven codec and gives Job what its
 * summary needs. DurationBounds picks which timestamps bound the job and Duration measures them.
 * The two conversion methods copy fields into the summary records.
 */
#include "pipeline/jobmanager/job.h"

#include "pipeline/jobmanager/links.h"
#include "pipeline/jobmanager/summary.h"

namespace quorvex::support::schema {

std::span<const FieldDesc> RecordSchema<jobmanager::Task>::Fields() {
  using jobmanager::Task;
  static constexpr FieldDesc kFields[] = {
      JsonField<&Task::ID>("id"),
      JsonField<&Task::OS>("os", kOmitEmpty),
      JsonField<&Task::Job>("job"),
      JsonField<&Task::Context>("context", kOmitEmpty),
      JsonField<&Task::Status>("status", kOmitEmpty),
      JsonField<&Task::Remark>("remark", kOmitEmpty),
      JsonField<&Task::Debug>("debug"),
      JsonField<&Task::TunnelName>("tunnel_name", kOmitEmpty),
      JsonField<&Task::CreatedAt>("created_at"),
      JsonField<&Task::UpdateAt>("update_at"),
      JsonField<&Task::StartTime>("start_time"),
      JsonField<&Task::EndTime>("end_time"),
      JsonField<&Task::TestIDs>("test_ids"),
      JsonField<&Task::GroupNumber>("group_number"),
  };
  return kFields;
}

std::span<const FieldDesc> RecordSchema<jobmanager::Job>::Fields() {
  using jobmanager::Job;
  // The task list's key is "Tasks", capitalised, unlike every other key here.
  static constexpr FieldDesc kFields[] = {
      JsonField<&Job::ID>("id"),
      JsonField<&Job::OrgID>("org_id"),
      JsonField<&Job::Status>("status", kOmitEmpty),
      JsonField<&Job::Remark>("remark", kOmitEmpty),
      JsonField<&Job::CreatedAt>("created_at"),
      JsonField<&Job::UpdateAt>("update_at"),
      JsonField<&Job::GlobalTimeout>("global_timeout"),
      JsonField<&Job::TestSuiteTimeout>("test_suite_timeout"),
      JsonField<&Job::RetryOnFailure>("retry_on_failure"),
      JsonField<&Job::TunnelName>("tunnel_name"),
      JsonField<&Job::RunsOn>("runson", kOmitEmpty),
      JsonField<&Job::StartTime>("start_time"),
      JsonField<&Job::EndTime>("end_time"),
      JsonField<&Job::Tasks>("Tasks"),
      JsonField<&Job::TestType>("test_type", kOmitEmpty),
  };
  return kFields;
}

}  // namespace quorvex::support::schema

namespace quorvex::jobmanager {

// Job, Context and TestIDs are not copied; the test IDs reach the job's summary separately through
// ToJobDetailedSummary.
TaskSummary Task::ToTaskSummary() const {
  TaskSummary s;
  s.ID = ID;
  s.OS = OS;
  s.Status = Status;
  s.Remark = Remark;
  s.Debug = Debug;
  s.TunnelName = TunnelName;
  s.CreatedAt = CreatedAt;
  s.UpdateAt = UpdateAt;
  s.StartTime = StartTime;
  s.EndTime = EndTime;
  s.GroupNumber = GroupNumber;
  return s;
}

std::pair<support::Timestamp, support::Timestamp> Job::DurationBounds() const {
  // A job with no start time gets two zero timestamps. A started job whose status is "aborted" is
  // measured from CreatedAt to UpdateAt, whatever its StartTime and EndTime.
  if (StartTime.IsZero()) return {};
  if (Status == "aborted") return {CreatedAt, UpdateAt};
  return {StartTime, EndTime};
}

std::chrono::nanoseconds Job::Duration() const {
  const auto [from, to] = DurationBounds();
  // Unlike ServiceSpan, this logs nothing about a faulty span.
  return support::SpanBetween(from, to).length;
}

JobDetailedSummary Job::ToJobDetailedSummary(std::string_view env, std::vector<TaskSummary> tasks,
                                             std::chrono::nanoseconds cumulative, std::chrono::nanoseconds execution,
                                             std::string testExecutionTime, std::vector<std::string> testIDs) const {
  JobDetailedSummary out;
  out.ID = ID;
  out.Remark = Remark;
  out.CreatedAt = CreatedAt;
  out.UpdateAt = UpdateAt;
  out.GlobalTimeout = GlobalTimeout;
  out.TunnelName = TunnelName;
  out.RunsOn = RunsOn;
  out.StartTime = StartTime;
  out.EndTime = EndTime;
  out.Summary.Status = Status;
  // TotalTasks counts the summaries passed in, not Job::Tasks. TotalTime is recomputed with
  // Duration, not taken from the caller.
  out.Summary.TotalTasks = static_cast<int64_t>(tasks.size());
  out.Summary.TotalTime = Duration();
  out.Summary.BuildTimeConsumed = cumulative;
  out.Summary.ExecutionTime = execution;
  out.Summary.JobTestExecutionTime = std::move(testExecutionTime);
  out.Summary.JobLink = JobLink(env, ID);
  out.Tasks = std::move(tasks);
  out.TestIDs = std::move(testIDs);
  return out;
}

}  // namespace quorvex::jobmanager
