/*
 * Sends one POST to the dispatch service to start a created job. The processed job file must
 * already lie in the target directory, since the request carries its size beside the job's YAML
 * name and the payload blob. The answer is judged by its status first, then by its error text. The
 * schema specialisations let the JSON codec write the request and read the answer.
 */
#include "pipeline/dispatchermanager/dispatcher_manager.h"

#include <filesystem>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/device_frameworks.h"
#include "pipeline/jobmanager/links.h"
#include "support/format.h"
#include "support/json_codec.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::support::schema {

template <>
struct RecordSchema<dispatchermanager::DispatchRequest> {
  static std::string_view Name() { return "DispatchRequest"; }
  static std::span<const FieldDesc> Fields() {
    using R = dispatchermanager::DispatchRequest;
    static constexpr FieldDesc kFields[] = {
        JsonField<&R::FileName>("fileName"),
        JsonField<&R::FileSize>("fileSize"),
        JsonField<&R::PayloadFileName>("payloadFileName"),
    };
    return kFields;
  }
};

template <>
struct RecordSchema<dispatchermanager::DispatchResponse> {
  static std::string_view Name() { return "DispatchResponse"; }
  static std::span<const FieldDesc> Fields() {
    using R = dispatchermanager::DispatchResponse;
    static constexpr FieldDesc kFields[] = {JsonField<&R::Error>("error")};
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::dispatchermanager {

namespace fs = std::filesystem;

namespace {

// Only this file's size is sent; the name in the request is built from the job ID instead.
constexpr std::string_view kProcessedJobFile = ".updatedquorvex.yaml";

// Every refusal shares ERR::DIS::RESP and one prefix, whether its reason came from the answer's
// text or its status.
support::error Refused(std::string_view why) {
  return support::error(errs::New("ERR::DIS::RESP", "Unable to dispatch job. " + std::string(why)));
}

}  // namespace

// A target directory that cannot be read leaves targetDir_ empty; the file is then looked up by
// its bare name.
DispatcherManager::DispatcherManager(Deps deps) : deps_(deps) {
  auto dir = deps_.cfg.GetTargetDirectory();
  if (dir.ok()) targetDir_ = *dir;
}

support::error DispatcherManager::DispatchJob(const support::Context& ctx, const models::ZentrailYamlConfig& job,
                                              const std::string& blobName) {
  const config::Config& cfg = deps_.cfg;
  const std::string base = global::Endpoint(global::DISPATCHER_HOST, cfg.Env).value_or("");

  const std::string path = (support::Utf8Path(targetDir_) / support::Utf8Path(kProcessedJobFile)).string();
  // Read without throwing: a missing or unreadable file becomes an OS file-info error before any
  // request goes out.
  std::error_code ec;
  const auto size = fs::file_size(support::Utf8Path(path), ec);
  if (ec) return support::error(errs::ErrOsFileInfo(support::New(support::Sprintf("stat %s: %s", path, ec.message()))));

  // For job ID abc the request names abc.yaml, whatever the local file is called.
  DispatchRequest request{job.JobID + ".yaml", static_cast<int64_t>(size), blobName};

  httpclient::Request req;
  req.method = "POST";
  req.url = base + "/api/dispatcher";
  req.body = support::ToJson(request);
  req.headers = {{"Content-Type", "application/json"}};
  req.basicAuth = httpclient::BasicAuth{cfg.User, cfg.Key};
  req.ctx = ctx;
  req.idempotent = false;

  // Device-package frameworks get the longer per-attempt timeout, 300 s by default rather than 60
  // s.
  auto client = deps_.clients.OneRetryClient(models::IsDevicePackageFramework(job.Framework.Name) ? deps_.deviceTimeout
                                                                                                  : deps_.timeout);
  auto resp = client.Do(req);
  if (!resp.ok()) {
    deps_.logger.Errorf("error while calling dispatcher %v", resp.err());
    std::vector<std::string> extras;
    // When the failure may have come after the service acted, the error tells the user the job may
    // already be dispatched, with its link.
    if (httpclient::RequestMayHaveActed(resp.err())) {
      extras.push_back(httpclient::NotSentAgain(
          resp.err(), "The dispatch",
          support::Sprintf("the job may have been dispatched (%s)", jobmanager::JobLink(cfg.Env, job.JobID))));
    }
    // An answer came: the dispatch is refused with its status, no
    // connection problem.
    if (const auto* answered = httpclient::AsAnsweredNotResent(resp.err())) {
      return support::error(errs::New(
          "ERR::DIS::RESP", support::Sprintf("Unable to dispatch job. non-20x status code %d", answered->status),
          extras, resp.err()));
    }
    return support::error(errs::ErrHTTPHost(global::DISPATCHER_HOST, base, cfg.Env, resp.err(), extras));
  }

  DispatchResponse answer;
  // Decoded before the status check so that a refused answer can still give its own reason.
  auto decodeErr = support::FromServiceJson(resp->body, answer);
  // Only 200 to 299 count: a 204 is accepted, a 302 or a 500 is refused.
  const bool accepted = resp->status >= 200 && resp->status <= 299;
  // A refused dispatch is never taken for a dispatched job: the answer's own
  // reason when it gives one, else its status.
  if (!accepted) {
    if (!decodeErr && !answer.Error.empty()) return Refused(support::EscapeControlCharacters(answer.Error));
    return Refused(support::Sprintf("non-20x status code %d", resp->status));
  }
  // A 2xx answer whose body does not decode is not taken as a dispatch: it is logged and returned
  // as ERR::JOB::DIS.
  if (decodeErr) {
    errs::Err logged = errs::ErrJSONUnmarshal(decodeErr);
    logged.Extras = {"Unable to parse job upload link response."};
    deps_.logger.Errorf("%s", logged.Error());
    return support::error(
        errs::New("ERR::JOB::DIS", support::Sprintf("Unable to create tasks %v", decodeErr), {}, decodeErr));
  }
  // A 2xx answer can still refuse through a non-empty error text.
  if (!answer.Error.empty()) return Refused(support::EscapeControlCharacters(answer.Error));
  return nullptr;
}

}  // namespace quorvex::dispatchermanager
