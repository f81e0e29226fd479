// The job request: POST <RECEPTION_HOST>/api/init and the checks of its
// answer.
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/schema.h"
#include "pipeline/receptionmanager/reception_manager.h"
#include "support/format.h"
#include "support/json_codec.h"
#include "support/strings.h"
#include "support/uuid.h"

namespace quorvex::receptionmanager {

namespace {

constexpr std::string_view kJobInit = "ERR::JOB::INI";
constexpr std::string_view kJobInitMessage = "Unable to create a job. ";

support::error JobInitError(std::string_view why) {
  return support::error(errs::New(std::string(kJobInit), std::string(kJobInitMessage) + std::string(why)));
}

// What a job request that got no usable answer ends with.
support::error SendFailure(const support::error& sendErr, const std::string& base, const std::string& env) {
  if (httpclient::IsAnswerTooLarge(sendErr)) {
    // The service answered: this is no connection problem, and the job the
    // request asked for may exist.
    return JobInitError(
        "The job request reached the service and its answer was refused for its size: a job may have been "
        "created. It was not sent again. " +
        sendErr.Error());
  }
  const std::string notSent = httpclient::NotSentAgain(sendErr, "The job request", "a job may have been created");
  // An answer came (a gateway's time-out, a server error): no connection
  // problem, and the job may exist.
  if (httpclient::AsAnsweredNotResent(sendErr)) return JobInitError(notSent);
  std::vector<std::string> extras;
  if (httpclient::RequestMayHaveActed(sendErr)) extras.push_back(notSent + " " + sendErr.Error());
  return support::error(errs::ErrHTTPHost(global::RECEPTION_HOST, base, env, sendErr, extras));
}

// The service's answer to the job request, refused where it grants no job.
support::error ReadAnswer(lumber::Logger& logger, const httpclient::Response& resp, models::ReceptionResponse& answer) {
  if (resp.body == "Unauthorized") return JobInitError("Invalid user/key credentials");
  if (resp.status == 403) return JobInitError("Forbidden access");
  // Only a 2xx answer is the service's job: any other is no job record,
  // whatever its body holds, and at most gives its reason.
  if (resp.status < 200 || resp.status > 299) {
    models::ReceptionResponse refusal;
    if (!support::FromServiceJson(resp.body, refusal) && !refusal.Error.empty()) {
      return JobInitError(support::Sprintf("The service answered %s: %s", resp.statusText,
                                           support::EscapeControlCharacters(refusal.Error)));
    }
    return JobInitError(support::Sprintf("The service answered %s.", resp.statusText));
  }
  if (auto err = support::FromServiceJson(resp.body, answer)) {
    errs::Err logged = errs::ErrJSONUnmarshal(err);
    logged.Extras = {"Unable to parse job upload link response."};
    logger.Errorf("%s", logged.Error());
    return support::error(errs::ErrJSONUnmarshal(err));
  }
  if (auto err = ValidateResponse(answer)) {
    logger.Errorf("got invalid jobID from reception API %s, err: %v", support::EscapeControlCharacters(answer.JobID),
                  err);
    return err;
  }
  return nullptr;
}

}  // namespace

ReceptionManager::ReceptionManager(Deps deps) : deps_(deps) {
  // A failed look-up leaves the directory empty; the uploads then fail on
  // their own paths.
  auto dir = deps_.cfg.GetTargetDirectory();
  if (dir.ok()) targetDir_ = *dir;
}

models::ReceptionRequest BuildReceptionRequest(const models::ZentrailYamlConfig& job,
                                               const platform::Environment& env) {
  models::ReceptionRequest request;
  request.RepoName = env.Get("REPO_NAME").value_or("");
  request.TriggerBy = env.Get("TRIGGER_BY").value_or("");
  request.TestType = job.TestType;
  request.TriggerSource = job.TriggerSource;
  // The service takes a job ID of the client's only in the modes that bring
  // their own.
  if (!job.JobID.empty() && (job.QuickRunMode || job.ItafMode || job.InstaMode)) request.JobID = job.JobID;
  request.Performance = job.Performance.has_value();
  request.Project = job.Project;
  request.DifferentialUpload = job.DifferentialUpload;
  request.StorageConfig = job.RegionConfig.Storage;
  for (const auto& report : job.PartialReports) {
    if (report.ConfigPath.empty()) continue;
    if (!request.ConfigPath) request.ConfigPath.emplace();
    std::string_view path = report.ConfigPath;
    size_t slash = path.find_last_of("/\\");
    request.ConfigPath->emplace_back(slash == std::string_view::npos ? path : path.substr(slash + 1));
  }
  if (!job.WhiteLabelProductTag.empty()) {
    request.WhiteLabelProductTag = job.WhiteLabelProductTag;
  } else if (job.AccessibilityJob) {
    request.WhiteLabelProductTag = "accessibility-scheduling";
  }
  return request;
}

support::error ValidateResponse(models::ReceptionResponse& answer) {
  if (!answer.Error.empty())
    return support::error(
        errs::New("ERR::RESP::STRCT", "Error in response struct. " + support::EscapeControlCharacters(answer.Error)));
  QVX_TRY_ASSIGN(const auto id, support::ParseUUID(answer.JobID));
  // Every URL and folder name made from it sees one spelling of the ID.
  answer.JobID = support::FormatUUID(id);
  return nullptr;
}

core::JobUploadLink ReceptionManager::GetJobUploadLink(const support::Context& ctx,
                                                       const models::ZentrailYamlConfig& job) {
  const config::Config& cfg = deps_.cfg;
  const std::string base = global::Endpoint(global::RECEPTION_HOST, cfg.Env).value_or("");
  httpclient::Request req;
  req.method = "POST";
  req.url = base + "/api/init";
  req.body = support::ToJson(BuildReceptionRequest(job, deps_.env));
  req.headers = {{"Content-Type", "application/json"}};
  req.basicAuth = httpclient::BasicAuth{cfg.User, cfg.Key};
  req.ctx = ctx;
  req.idempotent = false;

  core::JobUploadLink result;
  auto resp = deps_.clients.RetriableClient(deps_.timeout).Do(req);
  if (!resp.ok()) {
    result.err = SendFailure(resp.err(), base, cfg.Env);
    return result;
  }
  result.status = resp->status;
  models::ReceptionResponse answer;
  result.err = ReadAnswer(deps_.logger, *resp, answer);
  if (result.err) return result;
  result.answer = std::move(answer);
  result.status = 200;
  return result;
}

}  // namespace quorvex::receptionmanager
