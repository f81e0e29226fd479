// The JSON payload of one server-sent event of a job, as the event stream
// carries it. The client only reads it; most members are carried, not used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/json_codec.h"
#include "support/timestamp.h"
#include "support/value.h"

namespace quorvex::events {

// JSON keys in brackets.
struct XKQMessageData {
  std::string StageID;              // "stageId"
  std::string StageType;            // "stageType"
  std::string ChunkData;            // "chunkData"
  std::string LastLogTimestamp;     // "last_log_timestamp"
  std::string JobID;                // "jobId": events of other jobs are dropped
  std::string TaskID;               // "taskId"
  int64_t Iteration = 0;            // "retry": the stage's attempt
  int64_t Order = 0;                // "order"
  std::string StageLink;            // "link"
  int64_t Count = 0;                // "count"
  std::string Status;               // "status": of the job or the stage
  std::string Name;                 // "name"
  int64_t TaskNumber = 0;           // "taskNumber": the group number of the stage's task
  support::Timestamp CreatedAt;     // "created_at"
  support::Timestamp StartedAt;     // "started_at"
  support::Timestamp UpdatedAt;     // "updated_at"
  std::vector<std::string> Result;  // "result"
  // "error": any JSON the service puts there (error details); read so that
  // an event that carries one still decodes, and otherwise ignored.
  support::Value Error;
  std::string Chunk;                      // "chunk"
  std::string Action;                     // "action": replaced by the event's type on receipt
  std::string Framework;                  // "framework"
  bool RetryOnFailure = false;            // "retryJob"
  int64_t MaxRetries = 0;                 // "maxRetries"
  int64_t Concurrency = 0;                // "concurrency"
  int64_t JobNumber = 0;                  // "jobNumber"
  bool ErrorCategorizedReport = false;    // "errorCategorizedReport"
  std::vector<std::string> TasksCreated;  // "taskIDs": the tasks of a task-created event
};

}  // namespace quorvex::events

namespace quorvex::support::schema {

template <>
struct RecordSchema<events::XKQMessageData> {
  static std::string_view Name() { return "XKQMessageData"; }
  static std::span<const FieldDesc> Fields();
};

}  // namespace quorvex::support::schema
