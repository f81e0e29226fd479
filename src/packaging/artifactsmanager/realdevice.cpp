// The artifacts of real-device jobs: the session logs of each test, fetched
// into a folder named after the test.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "packaging/artifactsmanager/artifactsmanager.h"
#include "packaging/artifactsmanager/fetch.h"
#include "packaging/artifactsmanager/links.h"
#include "packaging/artifactsmanager/service_calls.h"
#include "platform/console_output.h"
#include "support/format.h"
#include "support/utf8_path.h"

namespace quorvex::artifactsmanager {

namespace fs = std::filesystem;

namespace {

// The reply of the tests listing, decoded through the schema below; Data holds the test IDs.
struct TestList {
  std::string Status;
  std::vector<std::string> Data;
};

}  // namespace
}  // namespace quorvex::artifactsmanager

namespace quorvex::support::schema {
template <>
struct RecordSchema<artifactsmanager::TestList> {
  static std::string_view Name() { return "TestList"; }
  static std::span<const FieldDesc> Fields() {
    using R = artifactsmanager::TestList;
    // The JSON keys "status" and "data" map onto the two fields for FromServiceJson.
    static constexpr FieldDesc kFields[] = {JsonField<&R::Status>("status"), JsonField<&R::Data>("data")};
    return kFields;
  }
};
}  // namespace quorvex::support::schema

namespace quorvex::artifactsmanager {

namespace {

// The tests of the job, whose list's address is shown first.
support::Result<TestList> FetchTestList(const Service& service, const std::string& jobID, std::FILE* console) {
  // The job ID is escaped as one path segment.
  const std::string testsURL = service.sentinel + "/v1.0/tests/" + httpclient::PathSegment(jobID);
  (void)platform::WriteOutput(console, testsURL + "\n");
  auto resp = service.Get(testsURL);
  if (!resp.ok()) return service.HostError(global::SENTINEL_HOST, service.sentinel, resp.err(), {});
  // Any status but 200, even another 2xx, fails the listing.
  if (resp->status != 200) return support::error(errs::ErrHTTPResp(resp->status));
  TestList tests;
  QVX_TRY(support::FromServiceJson(resp->body, tests));
  // A job without tests fails here rather than saving nothing.
  if (tests.Data.empty()) return support::New("no tests found for artefacts");
  return tests;
}

}  // namespace

support::error ArtifactsManager::DownloadRealDevice(const support::Context& ctx, const jobmanager::Job& job,
                                                    const models::ZentrailYamlConfig& model,
                                                    const std::string& folder) const {
  QVX_TRY_ASSIGN(Service service, Service::Make(ctx, deps_.cfg, deps_.clients, deps_.transferTimeout));
  QVX_TRY_ASSIGN(const TestList tests, FetchTestList(service, job.ID, deps_.console));
  auto sessionLog = global::Endpoint(global::MOBILE_SESSION_LOG_URL, deps_.cfg.Env);
  // Without a session-log endpoint for the environment, the download fails before any test is
  // planned.
  if (!sessionLog) return errs::ErrInvalidEnv;
  // The template's user information would put the access key into the URL;
  // it travels as basic authentication instead.
  const std::string logTemplate = WithoutUserInfo(*sessionLog);
  bool deviceLog = false;
  bool networkLog = false;
  if (model.Framework.Args) {
    deviceLog = model.Framework.Args->DeviceLog.value_or(false);
    // The network log is wanted when either NetworkLog or Network is set; without Args only the
    // instrumentation log is fetched.
    networkLog = model.Framework.Args->NetworkLog || model.Framework.Args->Network;
  }
  // Each entry gives a URL suffix added to the test's link, the file name in the test's folder,
  // and whether the log is wanted.
  const std::vector<SessionLog> logs = {SessionLog{"instrumentation", "/instrumentation", "instrumentation.log", true},
                                        SessionLog{"device", "/devicelog", "device.log", deviceLog},
                                        SessionLog{"network", "/network", "network.log", networkLog}};
  // Each test's folder is its own, even where two test IDs come to one name.
  // Every log is placed first; then one pool of workers fetches them all.
  LocalNames names;
  Tally tally;
  std::vector<PlannedLink> plan;
  for (const auto& testID : tests.Data) {
    // A folder that cannot be made stops the whole download before any fetch; a test whose name is
    // refused is only tallied.
    QVX_TRY(PlanTestLogs(testID, folder, logTemplate, logs, names, tally, plan));
  }
  std::vector<Unsaved> failed = DownloadPlanned(ctx, plan, LinkKind::TaskLink);
  tally.unsaved.insert(tally.unsaved.end(), failed.begin(), failed.end());
  // Every file not saved, whether skipped in planning or failed in transfer, goes into one
  // NotSaved summary against the total.
  return tally.unsaved.empty() ? nullptr : LinkFailure(NotSaved(tally.unsaved, tally.total, deps_.logger));
}

support::error ArtifactsManager::PlanTestLogs(const std::string& testID, const std::string& folder,
                                              const std::string& logTemplate, const std::vector<SessionLog>& logs,
                                              LocalNames& names, Tally& tally, std::vector<PlannedLink>& plan) const {
  lumber::Logger& logger = deps_.logger;
  // The wanted logs are counted before placing, so those of a skipped test still show in "n of
  // total".
  tally.total += std::count_if(logs.begin(), logs.end(), [](const SessionLog& log) { return log.wanted; });
  // The test folder is given as a Folder, so two IDs that come to one name get "<name>_1" and so
  // on, not a shared folder.
  auto name = fileutils::NameFromService(testID);
  auto placed = name.ok() ? names.Place(folder, *name, LocalNames::Kind::Folder)
                          : support::Result<LocalNames::Placed>(name.err());
  if (!placed.ok()) {
    logger.Errorf("Skipping the logs of test %q: %v", testID, placed.err());
    for (const auto& log : logs) {
      if (log.wanted)
        tally.unsaved.push_back({support::EscapeControlCharacters(testID) + "/" + log.file, placed.err()});
    }
    return nullptr;
  }
  const std::string& testFolder = placed->path;
  // The URL is filled from the raw test ID, not from its local name.
  const std::string url = FillTemplateID(logTemplate, testID);
  if (auto err = fileutils::CreateIfNotExists(testFolder, true)) {
    logger.Errorf("Error creating base download path: %v", err);
    return err;
  }
  for (const SessionLog& log : logs) {
    if (!log.wanted) continue;
    // For test "t1", the device log is fetched from the link plus "/devicelog" into "<t1's
    // folder>/device.log" and reported as "t1/device.log".
    plan.push_back({url + log.suffix, (support::Utf8Path(testFolder) / support::Utf8Path(log.file)).string(),
                    placed->name + "/" + log.file});
  }
  return nullptr;
}

}  // namespace quorvex::artifactsmanager
