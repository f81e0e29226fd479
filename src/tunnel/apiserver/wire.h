// The JSON of the run-time API: the posted discovery request and the replies.
#pragma once

#include <string>
#include <string_view>

#include "jobfile/models/service_records.h"
#include "support/result.h"

namespace quorvex::apiserver {

// The first JSON value of `body` as a discovery request; what follows that
// value is ignored, and so are unknown keys. A body with no value at all is
// the error "EOF", one that ends inside its value "unexpected EOF"; a body
// nesting deeper than support::kMaxNestingDepth is refused before it is read.
support::Result<models::DiscoveryRequest> DecodeDiscoveryRequest(std::string_view body);

// {"status":"Success","message":"Acknowledged"} and a line break.
std::string AcknowledgementBody();
// {"status":"Failed","error":<error>} and a line break.
std::string FailureBody(std::string_view error);

struct Summary {
  int totalTests = 0;
  int finishedTests = 0;
  std::string jobID;
  std::string projectID;
};
// {"status":"Success","data":{"totalTests":..,"finishedTests":..,"jobID":..,"projectID":..}}.
std::string SummaryBody(const Summary& summary);

// The request with its field names, for the debug log.
std::string DescribeRequest(const models::DiscoveryRequest& request);

}  // namespace quorvex::apiserver
