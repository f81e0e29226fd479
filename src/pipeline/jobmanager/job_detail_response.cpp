/*
 * Maps the three members of JobDetailResponse to their JSON keys for the codec; the static table
 * is built once and lives for the whole program.
 */
#include "pipeline/jobmanager/job_detail_response.h"

namespace quorvex::support::schema {

std::span<const FieldDesc> RecordSchema<jobmanager::JobDetailResponse>::Fields() {
  using jobmanager::JobDetailResponse;
  static constexpr FieldDesc kFields[] = {
      JsonField<&JobDetailResponse::Status>("status"),
      JsonField<&JobDetailResponse::Data>("data"),
      JsonField<&JobDetailResponse::ExecutionTime>("executionTime"),
  };
  return kFields;
}

}  // namespace quorvex::support::schema
