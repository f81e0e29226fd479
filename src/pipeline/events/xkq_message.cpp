/*
 * Maps each XKQMessageData member to its JSON key, for the schema-driven decoding that OnEvent
 * does through FromServiceJson.
 */
#include "pipeline/events/xkq_message.h"

namespace quorvex::support::schema {

std::span<const FieldDesc> RecordSchema<events::XKQMessageData>::Fields() {
  using events::XKQMessageData;
  // Some keys differ from the member names ("retry" for Iteration, "link" for StageLink,
  // "retryJob" for RetryOnFailure, "taskIDs" for TasksCreated), and camelCase and snake_case are
  // mixed, so renaming a member must not change its key here. The table is static constexpr, so
  // the returned span refers to storage that lasts for the whole program.
  static constexpr FieldDesc kFields[] = {
      JsonField<&XKQMessageData::StageID>("stageId"),
      JsonField<&XKQMessageData::StageType>("stageType"),
      JsonField<&XKQMessageData::ChunkData>("chunkData"),
      JsonField<&XKQMessageData::LastLogTimestamp>("last_log_timestamp"),
      JsonField<&XKQMessageData::JobID>("jobId"),
      JsonField<&XKQMessageData::TaskID>("taskId"),
      JsonField<&XKQMessageData::Iteration>("retry"),
      JsonField<&XKQMessageData::Order>("order"),
      JsonField<&XKQMessageData::StageLink>("link"),
      JsonField<&XKQMessageData::Count>("count"),
      JsonField<&XKQMessageData::Status>("status"),
      JsonField<&XKQMessageData::Name>("name"),
      JsonField<&XKQMessageData::TaskNumber>("taskNumber"),
      JsonField<&XKQMessageData::CreatedAt>("created_at"),
      JsonField<&XKQMessageData::StartedAt>("started_at"),
      JsonField<&XKQMessageData::UpdatedAt>("updated_at"),
      JsonField<&XKQMessageData::Result>("result"),
      JsonField<&XKQMessageData::Error>("error"),
      JsonField<&XKQMessageData::Chunk>("chunk"),
      JsonField<&XKQMessageData::Action>("action"),
      JsonField<&XKQMessageData::Framework>("framework"),
      JsonField<&XKQMessageData::RetryOnFailure>("retryJob"),
      JsonField<&XKQMessageData::MaxRetries>("maxRetries"),
      JsonField<&XKQMessageData::Concurrency>("concurrency"),
      JsonField<&XKQMessageData::JobNumber>("jobNumber"),
      JsonField<&XKQMessageData::ErrorCategorizedReport>("errorCategorizedReport"),
      JsonField<&XKQMessageData::TasksCreated>("taskIDs"),
  };
  return kFields;
}

}  // namespace quorvex::support::schema
