#include "tunnel/apiserver/wire.h"

#include <nlohmann/json.hpp>

#include "jobfile/models/schema.h"
#include "support/format.h"
#include "support/json_codec.h"
#include "support/json_node.h"

namespace quorvex::apiserver {
namespace {

using Json = nlohmann::ordered_json;

// Builds the document of the first value like the library's own DOM parser
// and refuses nesting deeper than kMaxBodyDepth, so that a hostile body
// cannot exhaust the stack or the memory of the handler.
class BoundedParser {
 public:
  explicit BoundedParser(Json& out) : dom_(out, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return Enter() && dom_.start_object(n); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return Enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& /*token*/, const nlohmann::detail::exception& ex) {
    errorPosition_ = position;
    error_ = ex.what();
    return false;
  }

  bool tooDeep() const { return tooDeep_; }
  std::size_t errorPosition() const { return errorPosition_; }
  const std::string& error() const { return error_; }

 private:
  bool Enter() {
    if (++depth_ > kMaxBodyDepth) {
      tooDeep_ = true;
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
  bool tooDeep_ = false;
  std::size_t errorPosition_ = 0;
  std::string error_;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

support::Result<models::DiscoveryRequest> DecodeDiscoveryRequest(std::string_view body) {
  std::size_t start = 0;
  while (start < body.size() && IsBlank(body[start])) ++start;
  if (start == body.size()) return support::New("EOF");

  Json document;
  BoundedParser parser(document);
  const std::string_view rest = body.substr(start);
  // Not strict: the parse ends after the first value, whatever follows it.
  const bool parsed = Json::sax_parse(rest.begin(), rest.end(), &parser, nlohmann::json::input_format_t::json, false);
  if (parser.tooDeep()) {
    return support::Errorf("body nests deeper than %d levels", kMaxBodyDepth);
  }
  if (!parsed) {
    if (parser.errorPosition() >= rest.size()) return support::New("unexpected EOF");
    return support::New(parser.error());
  }
  models::DiscoveryRequest request;
  QVX_TRY(support::FromJson(support::DumpJson(document), request));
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
