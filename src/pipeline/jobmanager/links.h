// The web links of a job that the console shows and the summary carries.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::jobmanager {

// The job's page in the web application of `env`:
// <FRONTEND_HOST>/quorvex/task?jobId=<job ID>.
std::string JobLink(std::string_view env, std::string_view jobID);

// The build page of a device job in `env`: <APP_BUILD_URL>?jobid=<job ID>.
std::string BuildLink(std::string_view env, std::string_view jobID);

}  // namespace quorvex::jobmanager
