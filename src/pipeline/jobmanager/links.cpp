#include "pipeline/jobmanager/links.h"

#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"

namespace quorvex::jobmanager {

// The job ID comes from the service: it is encoded so that it stays one
// query value.
std::string JobLink(std::string_view env, std::string_view jobID) {
  return global::Endpoint(global::FRONTEND_HOST, env).value_or("") + "/" + std::string(global::ProductWord) +
         "/task?jobId=" + httpclient::QueryEscape(jobID);
}

std::string BuildLink(std::string_view env, std::string_view jobID) {
  return global::Endpoint(global::APP_BUILD_URL, env).value_or("") + "?jobid=" + httpclient::QueryEscape(jobID);
}

}  // namespace quorvex::jobmanager
