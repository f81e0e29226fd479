#include "pipeline/jobmanager/shared_manager.h"

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "foundation/requests/requests.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/device_frameworks.h"
#include "pipeline/jobmanager/links.h"
#include "support/json_codec.h"
#include "support/strings.h"

namespace quorvex::jobmanager {
namespace {

// The abort answer: only its status counts.
struct AbortResponse {
  std::string Status;  // "status"
};

constexpr std::string_view kAbortBody = R"({"remark":"job has been aborted by user","status":"aborted"})";

support::error PollError(const support::error& cause) {
  return errs::New("ERR::JOB::POL", "Unable to poll for jobs " + cause.Error(), {}, cause);
}

}  // namespace
}  // namespace quorvex::jobmanager

namespace quorvex::support::schema {

template <>
struct RecordSchema<jobmanager::AbortResponse> {
  static std::string_view Name() { return "AbortResponse"; }
  static std::span<const FieldDesc> Fields() {
    static constexpr FieldDesc kFields[] = {JsonField<&jobmanager::AbortResponse::Status>("status")};
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::jobmanager {

support::error jobManager::AbortJob(const support::Context& ctx, const std::string& jobID) {
  const config::Config& cfg = deps_.cfg;
  const std::string base = global::Endpoint(global::ORCHESTRATOR_HOST, cfg.Env).value_or("");
  // The job ID comes from the service: it stays one segment of the path.
  const std::string url = base + "/v1.0/abort/" + httpclient::PathSegment(jobID);
  if (auto parsed = httpclient::ParseURL(url); !parsed.ok()) return PollError(parsed.err());

  requests::APIResponse resp = deps_.requester.SendAPIRequest(ctx, "PUT", url, kAbortBody, {}, cfg.User, cfg.Key);
  if (resp.Status == 0) {
    return errs::ErrHTTPHost(global::ORCHESTRATOR_HOST, base, cfg.Env, resp.Err);
  }
  // Only a 2xx answer says whether the job was aborted: any other is the
  // service's refusal, said by its status whatever its body holds; one cut
  // short is the abort failing.
  if (resp.Status < 200 || resp.Status > 299) return errs::ErrHTTPResp(resp.Status);
  if (resp.Err) {
    errs::Err failed = errs::ErrJobAbortFailed;
    failed.Extras = {support::EscapeControlCharacters(resp.Err.Error())};
    failed.OrigErr = resp.Err;
    return failed;
  }

  AbortResponse answer;
  if (auto err = support::FromServiceJson(resp.Body, answer)) {
    errs::Err coded = errs::ErrJSONUnmarshal(err);
    coded.Extras = {"Unable to parse job abort response:"};
    deps_.logger.Errorf("%s", coded.Error());
    return PollError(err);
  }
  if (answer.Status == "success") return nullptr;
  return errs::ErrJobAbortFailed;
}

// The tasks in `status` whatever the job's final status: a job that timed
// out, was aborted or failed with such a task is a failed run, and each such
// task is reported. A job in that same status without any task is the
// "ERR::JOB::FLR" of GetTasksInStatus.
support::Result<TaskInfo> jobManager::tasksEndedIn(const support::Context& ctx, const Job& job,
                                                   const std::string& status) {
  if (job.Status == status) return GetTasksInStatus(ctx, job, status, status);
  StoreJob(job);
  TaskInfo info;
  info.RemarkJob = job.Remark;
  for (const auto& task : job.Tasks) {
    if (task.Status != status) continue;
    info.Tasks.push_back(task.ID);
    info.RemarkTask.push_back(task.Remark);
  }
  return info;
}

support::Result<TaskInfo> jobManager::GetFailedTasks(const support::Context& ctx, const Job& job) {
  return tasksEndedIn(ctx, job, "failed");
}

support::Result<TaskInfo> jobManager::GetOstrelErrorTasks(const support::Context& ctx, const Job& job) {
  return tasksEndedIn(ctx, job, "ostrel_error");
}

Job jobManager::GetJob() const {
  std::lock_guard<std::mutex> lock(mu_);
  return job_;
}

void jobManager::StoreJob(Job job) {
  std::lock_guard<std::mutex> lock(mu_);
  job_ = std::move(job);
}

std::string jobManager::GetOrgID() const {
  return deps_.cfg.OrgID;
}

support::Result<TaskInfo> jobManager::GetTasksInStatus(const support::Context&, const Job& job,
                                                       const global::TaskStatus& taskStatus,
                                                       const global::JobStatus& jobStatus) {
  StoreJob(job);
  TaskInfo info;
  info.RemarkJob = job.Remark;
  if (job.Status != jobStatus) return info;
  if (job.Tasks.empty())
    return support::error(
        errs::New("ERR::JOB::FLR", "Unable to run any task " + support::EscapeControlCharacters(job.Remark)));
  for (const auto& task : job.Tasks) {
    if (task.Status != taskStatus) continue;
    info.Tasks.push_back(task.ID);
    info.RemarkTask.push_back(task.Remark);
  }
  return info;
}

std::vector<std::string> jobManager::GetTestIds(const std::vector<Task>& tasks) const {
  std::vector<std::string> ids;
  for (const auto& task : tasks) ids.insert(ids.end(), task.TestIDs.begin(), task.TestIDs.end());
  return ids;
}

void jobManager::PrintJobLink(const std::string& jobID, const std::string& testType) const {
  // The link's host is the organisation's preference: the service's text.
  if (models::IsDevicePackageFramework(testType)) {
    deps_.logger.Infof("Build Link: %s\n",
                       deps_.th.Link(support::EscapeControlCharacters(BuildLink(deps_.cfg.Env, jobID))));
    return;
  }
  deps_.logger.Infof("Job Link: %s\n", deps_.th.Link(support::EscapeControlCharacters(JobLink(deps_.cfg.Env, jobID))));
}

}  // namespace quorvex::jobmanager
