// The sentinel service's answer about one job, as both job trackers read it.
#pragma once

#include <string>

#include "pipeline/jobmanager/job.h"
#include "support/json_codec.h"

namespace quorvex::jobmanager {

struct JobDetailResponse {
  std::string Status;         // "status": "failed" marks an answer that cannot be used
  Job Data;                   // "data"
  std::string ExecutionTime;  // "executionTime": the service's own words, passed into the summary
};

}  // namespace quorvex::jobmanager

namespace quorvex::support::schema {

template <>
struct RecordSchema<jobmanager::JobDetailResponse> {
  static std::string_view Name() { return "jobDetailResponse"; }
  static std::span<const FieldDesc> Fields();
};

}  // namespace quorvex::support::schema
