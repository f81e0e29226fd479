// The job and its tasks as the service reports them. The trackers read them
// from the service and, once the job has ended, turn them into the summary
// (summary.h) that the stage tracker completes, prints and saves.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json_codec.h"
#include "support/timestamp.h"

namespace quorvex::jobmanager {

struct TaskSummary;
struct JobDetailedSummary;

// One task of a job. JSON keys in brackets; "omitted" ones are left out when
// empty.
struct Task {
  std::string ID;                    // "id"
  std::string OS;                    // "os", omitted
  std::string Job;                   // "job"
  std::string Context;               // "context", omitted
  std::string Status;                // "status", omitted
  std::string Remark;                // "remark", omitted
  bool Debug = false;                // "debug"
  std::string TunnelName;            // "tunnel_name", omitted
  support::Timestamp CreatedAt;      // "created_at"
  support::Timestamp UpdateAt;       // "update_at"
  support::Timestamp StartTime;      // "start_time"
  support::Timestamp EndTime;        // "end_time"
  std::vector<std::string> TestIDs;  // "test_ids"
  int64_t GroupNumber = 0;           // "group_number"

  // The task's summary: its ID, OS, status, remark, debug flag, tunnel name,
  // the four times and group number, and no stages yet.
  TaskSummary ToTaskSummary() const;
};

struct Job {
  std::string ID;                // "id"
  std::string OrgID;             // "org_id"
  std::string Status;            // "status", omitted
  std::string Remark;            // "remark", omitted
  support::Timestamp CreatedAt;  // "created_at"
  support::Timestamp UpdateAt;   // "update_at"
  int64_t GlobalTimeout = 0;     // "global_timeout"
  int64_t TestSuiteTimeout = 0;  // "test_suite_timeout"
  bool RetryOnFailure = false;   // "retry_on_failure"
  std::string TunnelName;        // "tunnel_name"
  std::string RunsOn;            // "runson", omitted
  support::Timestamp StartTime;  // "start_time"
  support::Timestamp EndTime;    // "end_time"
  std::vector<Task> Tasks;       // "Tasks"
  std::string TestType;          // "test_type", omitted

  // The two moments the job's duration runs between: for an "aborted" job
  // its creation and its last update, else its start and its end; both unset
  // while it has not started.
  std::pair<support::Timestamp, support::Timestamp> DurationBounds() const;

  // The job's duration: the span between its bounds (support::SpanBetween:
  // 0 while it has not started or ended, and where the service's times cannot
  // be right).
  std::chrono::nanoseconds Duration() const;

  // The summary of the ended job. `tasks`, `cumulative` (the tasks' time
  // together), `execution` and `testExecutionTime` (the service's text) come
  // from the tracker; the link is the job's page in the web application of
  // the run's environment `env`. Failed tasks and stage statistics stay
  // empty for the stage tracker to fill.
  JobDetailedSummary ToJobDetailedSummary(std::string_view env, std::vector<TaskSummary> tasks,
                                          std::chrono::nanoseconds cumulative, std::chrono::nanoseconds execution,
                                          std::string testExecutionTime, std::vector<std::string> testIDs) const;
};

}  // namespace quorvex::jobmanager

namespace quorvex::support::schema {

template <>
struct RecordSchema<jobmanager::Task> {
  static std::string_view Name() { return "Task"; }
  static std::span<const FieldDesc> Fields();
};

template <>
struct RecordSchema<jobmanager::Job> {
  static std::string_view Name() { return "Job"; }
  static std::span<const FieldDesc> Fields();
};

}  // namespace quorvex::support::schema
