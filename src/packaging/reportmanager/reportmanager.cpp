#include "packaging/reportmanager/reportmanager.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/device_frameworks.h"
#include "packaging/artifactsmanager/fetch.h"
#include "packaging/artifactsmanager/links.h"
#include "packaging/artifactsmanager/service.h"
#include "support/format.h"
#include "support/json_codec.h"
#include "support/strings.h"
#include "support/utf8_path.h"
#include "support/work_pool.h"

namespace quorvex::reportmanager {

struct ReportReply {
  std::string Status;
  std::string Data;
};

}  // namespace quorvex::reportmanager

namespace quorvex::support::schema {
template <>
struct RecordSchema<reportmanager::ReportReply> {
  static std::string_view Name() { return "ReportReply"; }
  static std::span<const FieldDesc> Fields() {
    using R = reportmanager::ReportReply;
    static constexpr FieldDesc kFields[] = {JsonField<&R::Status>("status"), JsonField<&R::Data>("data")};
    return kFields;
  }
};
}  // namespace quorvex::support::schema

namespace quorvex::reportmanager {

support::error DecodeReportReply(std::string_view body, std::string& status, std::string& link) {
  ReportReply reply;
  QVX_TRY(support::FromServiceJson(body, reply));
  status = std::move(reply.Status);
  link = std::move(reply.Data);
  return nullptr;
}

namespace fs = std::filesystem;
using artifactsmanager::FetchError;
using artifactsmanager::FetchFailure;
using artifactsmanager::LocalNames;
using artifactsmanager::Unsaved;

namespace {

constexpr const char* kNotInTarget =
    "Unable to download reports from sentinal Reports not downloaded in the target directory";

// The report types asked for on each tick: "default" for a job file with
// one partial report, else each one's framework name in order (none: nothing
// to fetch).
std::vector<std::string> ReportTypes(const models::ZentrailYamlConfig& model) {
  if (model.PartialReports.size() == 1) return {"default"};
  std::vector<std::string> types;
  for (const auto& partial : model.PartialReports) types.push_back(partial.FrameWork);
  return types;
}

// How many reports the types name: a type named twice is one report.
size_t ReportCount(std::vector<std::string> types) {
  std::sort(types.begin(), types.end());
  return static_cast<size_t>(std::unique(types.begin(), types.end()) - types.begin());
}

support::error FromSentinel(const support::error& cause, bool reportsSuffix) {
  return errs::New("ERR::DWN::RPT",
                   "Unable to download reports from sentinal " + cause.Error() + (reportsSuffix ? ":REPORTS" : ""), {},
                   cause);
}

}  // namespace

// The reports of one download: no report replaces another's file, and a
// type whose report cannot be saved is refused alone.
struct ReportManager::Saved {
  LocalNames names;
  struct Report {
    std::string asked;  // the name the link gave
    std::string name;   // the name it was saved under
  };
  std::map<std::string, Report> byType;
  // The types refused, none asked for again, and their reports named in the
  // order they failed.
  std::set<std::string> refusedTypes;
  std::vector<Unsaved> refused;
  std::set<std::string> savedTypes;  // whose report is in place
  void Refuse(const std::string& type, support::error why) {
    refusedTypes.insert(type);
    refused.push_back({"the " + support::EscapeControlCharacters(type) + " report", std::move(why)});
  }
};

support::error ReportManager::Interrupted(Saved& saved, const models::ZentrailYamlConfig& model) {
  const std::vector<std::string> types = ReportTypes(model);
  for (const auto& type : types) {
    if (saved.savedTypes.contains(type) || saved.refusedTypes.contains(type)) continue;
    saved.Refuse(type, support::New("the run was interrupted"));
  }
  support::error notSaved = artifactsmanager::NotSaved(saved.refused, ReportCount(types));
  return errs::New("ERR::DWN::RPT", kNotInTarget, {notSaved.Error()}, notSaved);
}

ReportManager::ReportManager(Deps deps) : deps_(deps), httpClient_(deps.clients.RetriableClient(deps.callTimeout)) {}

support::error ReportManager::DownloadReport(const support::Context& ctx, jobmanager::Job job,
                                             const models::ZentrailYamlConfig& model) {
  const config::Config& cfg = deps_.cfg;
  lumber::Logger& logger = deps_.logger;
  QVX_TRY_ASSIGN(auto targetDir, cfg.GetTargetDirectory());
  const std::string reports = (support::Utf8Path(targetDir) / "reports").string();
  if (models::IsDevicePackageFramework(model.Framework.Name)) return downloadJunitMobileReport(ctx, reports, model);

  auto sentinel = global::Endpoint(global::SENTINEL_HOST, cfg.Env);
  if (!sentinel) return errs::ErrInvalidEnv;
  httpclient::Request req;
  req.method = "GET";
  req.url = *sentinel + "/v1.0/job/" + httpclient::PathSegment(job.ID) + "/job-number";
  req.basicAuth = httpclient::BasicAuth{cfg.User, cfg.Key};
  req.ctx = ctx;
  auto resp = httpClient_.Do(req);
  Saved saved;
  if (!resp.ok()) {
    if (ctx.Done()) return Interrupted(saved, model);
    return errs::ErrHTTPHost(global::SENTINEL_HOST, *sentinel, cfg.Env, resp.err(), {":REPORTS"});
  }
  // Only a 2xx answer gives the job number: the reports' folder is never
  // named after what a refusal's body holds.
  if (resp->status < 200 || resp->status > 299) {
    const std::string why = support::Sprintf("the job number was answered %s", resp->statusText);
    logger.Errorf("Unable to poll for reports: %s", why);
    return errs::New("ERR::RPT::POL", "Unable to poll for reports. " + why);
  }
  int64_t number = 0;
  if (auto err = support::FromServiceJson(resp->body, number)) {
    errs::Err unmarshal = errs::ErrJSONUnmarshal(err);
    unmarshal.Extras = {"Unable to parse job number response."};
    logger.Errorf("%s", unmarshal.Error());
    return errs::New("ERR::RPT::POL", "Unable to poll for reports. " + err.Error(), {}, err);
  }
  const std::string target = (support::Utf8Path(reports) / std::to_string(number)).string();

  // The limit and the tick start together; the first ask comes one tick
  // after the job number. An ended run stops the wait, and names what it
  // did not save.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + deps_.limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto wait = std::max(std::chrono::milliseconds(0), std::min(deps_.tick, left));
    if (ctx.WaitFor(wait)) return Interrupted(saved, model);
    if (Clock::now() >= deadline) return support::New("timeout waiting for report");
    auto all = downloadReport(ctx, job.ID, target, model, saved);
    if (!all.ok()) return ctx.Done() ? Interrupted(saved, model) : all.err();
    if (!*all) continue;
    if (saved.refused.empty()) return nullptr;
    // Every other type has been saved: the count says how many were not.
    support::error notSaved = artifactsmanager::NotSaved(saved.refused, ReportCount(ReportTypes(model)), deps_.logger);
    return errs::New("ERR::DWN::RPT", kNotInTarget, {notSaved.Error()}, notSaved);
  }
}

support::Result<bool> ReportManager::downloadReport(const support::Context& ctx, const std::string& jobID,
                                                    const std::string& target, const models::ZentrailYamlConfig& model,
                                                    Saved& saved) {
  const config::Config& cfg = deps_.cfg;
  auto logistics = global::Endpoint(global::LOGISTICS_HOST, cfg.Env);
  if (!logistics) return support::error(errs::ErrInvalidEnv);

  for (const auto& type : ReportTypes(model)) {
    if (saved.refusedTypes.contains(type)) continue;
    httpclient::Request req;
    req.method = "GET";
    // The type is a value of the query, never more of it.
    req.url = *logistics + "/v1.0/report/" + httpclient::PathSegment(jobID) +
              "/download?type=" + httpclient::QueryEscape(type);
    req.basicAuth = httpclient::BasicAuth{cfg.User, cfg.Key};
    req.ctx = ctx;
    auto resp = httpClient_.Do(req);
    // A service that cannot be reached answers for no type.
    if (!resp.ok()) return FromSentinel(resp.err(), true);
    if (resp->status == 202) {
      deps_.logger.Infof("Waiting for report processing to complete.");
      return false;
    }
    // A report whose saving could not finish (an exception on the way, no
    // memory to spare) is refused like one the service would not give.
    if (auto err = support::CallGuarded([&] { return saveReport(ctx, *resp, target, type, saved); })) {
      if (ctx.Done()) return ctx.Err();
      saved.Refuse(type, err);
    }
  }
  return true;
}

support::error ReportManager::saveReport(const support::Context& ctx, const httpclient::Response& resp,
                                         const std::string& target, const std::string& type, Saved& saved) {
  lumber::Logger& logger = deps_.logger;
  ReportReply reply;
  // Any answer but a 200 refuses the report, whatever its body holds: it is
  // read only for the verbose log, and a body that does not decode changes
  // nothing.
  if (resp.status != 200) {
    if (deps_.cfg.Verbose) {
      if (const support::error unread = DecodeReportReply(resp.body, reply.Status, reply.Data)) {
        logger.Infof("Reports Response: status %d", resp.status);
      } else {
        logger.Infof("Reports Response: %+v",
                     support::Sprintf("{Status:%s Data:%s}", support::EscapeControlCharacters(reply.Status),
                                      support::EscapeControlCharacters(httpclient::RedactURL(reply.Data))));
      }
    }
    return support::New("report download failed");
  }
  if (auto err = DecodeReportReply(resp.body, reply.Status, reply.Data)) {
    errs::Err unmarshal = errs::ErrJSONUnmarshal(err);
    unmarshal.Extras = {"Unable to parse download reports response."};
    logger.Errorf("%s", unmarshal.Error());
    return errs::New("ERR::RPT::POL", "Unable to poll for reports. " + err.Error(), {}, err);
  }
  auto local = syncReportLink(ctx, reply.Data, target, type, saved);
  if (!local.ok()) {
    if (ctx.Done()) return local.err();
    logger.Errorf("%s - Unable to download reports from generated links.", local.err());
    return local.err();
  }
  saved.savedTypes.insert(type);
  return nullptr;
}

support::Result<std::string> ReportManager::syncReportLink(const support::Context& ctx, const std::string& link,
                                                           const std::string& target, const std::string& type,
                                                           Saved& saved) {
  auto url = httpclient::ParseURL(link);
  if (!url.ok()) return support::error(errs::ErrURLParse(url.err()));
  QVX_TRY_ASSIGN(auto rel, artifactsmanager::PathAfterSegments(link, 2));
  QVX_TRY_ASSIGN(auto local, fileutils::ResolveInside(target, rel));
  // Saved on an earlier tick: kept, not fetched again.
  if (auto it = saved.byType.find(type); it != saved.byType.end() && it->second.asked == rel) {
    return fileutils::ResolveInside(target, it->second.name);
  }
  // Another type's report may have the name already: this one gets its own.
  const bool givenToAnother = saved.names.Given(rel);
  QVX_TRY_ASSIGN(const LocalNames::Placed placed, saved.names.Place(target, rel));
  saved.byType[type] = {rel, placed.name};
  if (auto err = fileutils::CreateIfNotExists(support::Utf8Path(placed.path).parent_path().string(), true)) {
    return support::error(errs::New("ERR::OS::CRT_DIR", "Error while creating the directory " + err.Error(), {}, err));
  }
  // A file there that no report of this download has is kept as it is.
  QVX_TRY_ASSIGN(const bool exists, fileutils::CheckIfExists(local));
  if (exists && !givenToAnother) return local;
  local = placed.path;

  const httpclient::Client client = deps_.clients.RetriableClient(deps_.transferTimeout);
  artifactsmanager::FetchRequest req;
  req.client = &client;
  req.url = link;  // report links carry no credentials
  req.ctx = ctx;
  req.destination = local;
  req.name = placed.name;
  req.progress.out = nullptr;
  if (auto err = artifactsmanager::FetchToFile(req)) {
    const auto* failure = support::As<FetchError>(err);
    if (failure && failure->kind == FetchFailure::Transport) {
      return support::error(
          errs::New("ERR::HTTP::GET", support::Sprintf("Error in making GET request %s", err.Error()), {}, err));
    }
    if (failure && failure->kind == FetchFailure::Status) {
      return support::error(errs::ErrHTTPResp(failure->status, {"unable to download the report"}));
    }
    return support::error(
        errs::New("ERR::IO::CPY", "Unable to copy from source to destination. " + err.Error(), {}, err));
  }
  return local;
}

support::error ReportManager::downloadJunitMobileReport(const support::Context& ctx, const std::string& reports,
                                                        const models::ZentrailYamlConfig& model) {
  const config::Config& cfg = deps_.cfg;
  lumber::Logger& logger = deps_.logger;
  logger.Debugf("Downloading report");
  auto junit = global::Endpoint(global::MOBILE_JUNIT_REPORT_URL, cfg.Env);
  if (!junit) return errs::ErrInvalidEnv;
  // The template's user information would put the access key into the URL;
  // it travels as basic authentication instead.
  const std::string url = artifactsmanager::FillTemplateID(artifactsmanager::WithoutUserInfo(*junit), model.JobID);

  auto folder = fileutils::ResolveInside(reports, model.JobID);
  if (!folder.ok() || support::Utf8Path(*folder) == support::Utf8Path(reports).lexically_normal()) {
    support::error cause = folder.ok() ? support::New("the job ID names no folder") : folder.err();
    return errs::New("ERR::DWN::RPT", kNotInTarget, {cause.Error()}, cause);
  }
  if (auto err = fileutils::CreateIfNotExists(*folder, true)) {
    logger.Errorf("Error creating base download path: %v", err);
    return err;
  }
  const std::string file = (support::Utf8Path(*folder) / "report.xml").string();
  const httpclient::Client client = deps_.clients.RetriableClient(deps_.transferTimeout);
  artifactsmanager::FetchRequest req;
  req.client = &client;
  req.url = url;
  if (artifactsmanager::IsServiceHost(url, cfg.Env)) req.auth = httpclient::BasicAuth{model.User, model.Key};
  req.ctx = ctx;
  req.destination = file;
  req.name = "report.xml";
  req.progress.out = nullptr;
  if (auto err = artifactsmanager::FetchToFile(req)) return FromSentinel(err, false);
  logger.Debugf("Downloaded espresso report to %s", file);
  return nullptr;
}

}  // namespace quorvex::reportmanager
