#include "tunnel/apiserver/wire.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "jobfile/models/schema.h"
#include "support/format.h"
#include "support/input_limits.h"
#include "support/json_codec.h"
#include "support/json_node.h"

namespace quorvex::apiserver {
namespace {

using Json = nlohmann::ordered_json;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

support::Result<models::DiscoveryRequest> DecodeDiscoveryRequest(std::string_view body) {
  if (std::all_of(body.begin(), body.end(), IsBlank)) return support::New("EOF");
  // The shared reader, with the nesting cap of every outside document; the
  // body is read as a stream's first value, whatever follows it. A local
  // program's request, not the service's answer: ill-formed text is refused.
  auto document = support::ParseJsonNode(body, support::IllFormedText::kRefuse, support::kMaxNestingDepth, {},
                                         support::JsonExtent::kFirstValue);
  if (!document.ok()) {
    if (support::As<support::JsonEndedEarly>(document.err())) return support::New("unexpected EOF");
    return document.err();
  }
  models::DiscoveryRequest request;
  QVX_TRY(support::schema::JsonOpsOf<models::DiscoveryRequest>()->decode(*document, &request, {}));
  return request;
}

std::string AcknowledgementBody() {
  return R"({"status":"Success","message":"Acknowledged"})"
         "\n";
}

std::string FailureBody(std::string_view error) {
  Json reply;
  reply["status"] = "Failed";
  reply["error"] = std::string(error);
  return support::DumpJson(reply) + "\n";
}

std::string SummaryBody(const Summary& summary) {
  Json data;
  data["totalTests"] = summary.totalTests;
  data["finishedTests"] = summary.finishedTests;
  data["jobID"] = summary.jobID;
  data["projectID"] = summary.projectID;
  Json reply;
  reply["status"] = "Success";
  reply["data"] = std::move(data);
  // Texts that are not valid UTF-8 are written with replacement characters
  // rather than failing the reply.
  return support::DumpJson(reply);
}

std::string DescribeRequest(const models::DiscoveryRequest& request) {
  return support::Sprintf("&{IsTestNGXmlSuite:%t DiscoveredItems:%v DiscoveryResults:%v}", request.IsTestNGXmlSuite,
                          request.DiscoveredItems, request.DiscoveryResults);
}

}  // namespace quorvex::apiserver
