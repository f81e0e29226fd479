/*
 * Prepares an XCUI job and lists its tests. Setup checks the arguments and the listing key, marks
 * the job, and uploads the app, the test-suite app and an optional test plan.
 * GetDiscoveryCommandAndArgs asks the app storage for download URLs of the uploaded ids and sends
 * them to the test-listing service. It turns each listed name's first dot into a slash and stores
 * the list on the job, either checked against the shards or reduced by the filter attributes.
 * Every command it returns is empty.
 */
#include "discovery/frameworks/realdevice/xcui.h"

#include <algorithm>
#include <set>

#include "discovery/frameworks/realdevice/package_uploads.h"
#include "discovery/frameworks/realdevice/spinner_step.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "foundation/requests/requests.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/format.h"
#include "support/json_codec.h"
#include "support/strings.h"

namespace quorvex::realdevice {
namespace {

// The test-listing service knows the client by this fixed user name; the key
// is a setting.
constexpr char kListingUser[] = "qzuser";
// Setup and getTestCases both refuse with this same text.
constexpr char kNoListingKey[] = "xcui test-listing key not configured";

struct URLReply {
  std::string URL;
  std::string Message;
};

// Sent as JSON, with xctestplanUrl left out when TestPlanURL is empty.
struct ListingRequest {
  std::string URL;
  std::string TestID;
  std::string TestPlanURL;
};

struct ListingReply {
  std::vector<std::string> TestArgs;
  std::string Error;
};

}  // namespace
}  // namespace quorvex::realdevice

namespace quorvex::support::schema {

template <>
struct RecordSchema<realdevice::URLReply> {
  static std::string_view Name() { return "response"; }
  static std::span<const FieldDesc> Fields() {
    using R = realdevice::URLReply;
    static constexpr FieldDesc kFields[] = {JsonField<&R::URL>("url"), JsonField<&R::Message>("message")};
    return kFields;
  }
};

template <>
struct RecordSchema<realdevice::ListingRequest> {
  static std::string_view Name() { return "request"; }
  static std::span<const FieldDesc> Fields() {
    using R = realdevice::ListingRequest;
    static constexpr FieldDesc kFields[] = {
        JsonField<&R::URL>("url"),
        JsonField<&R::TestID>("testId"),
        JsonField<&R::TestPlanURL>("xctestplanUrl", kOmitEmptyJson),
    };
    return kFields;
  }
};

template <>
struct RecordSchema<realdevice::ListingReply> {
  static std::string_view Name() { return "response"; }
  static std::span<const FieldDesc> Fields() {
    using R = realdevice::ListingReply;
    static constexpr FieldDesc kFields[] = {JsonField<&R::TestArgs>("test_args"), JsonField<&R::Error>("error")};
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::realdevice {
namespace {

// The answer of a service call as the record `R`: no answer, a status outside
// 2xx and a body that does not decode each give their coded error.
template <class R>
support::Result<R> Decode(const requests::APIResponse& resp, const std::string& url, const std::string& env) {
  // A status of 0 counts as no answer and is reported with the transport error, the URL and the
  // environment.
  if (resp.Status == 0) return support::error(errs::ErrHTTPHost("TARVEN_HOST", url, env, resp.Err));
  if (resp.Status < 200 || resp.Status > 299) return support::error(errs::ErrHTTPResp(resp.Status));
  R reply;
  if (auto err = support::FromServiceJson(resp.Body, reply)) return support::error(errs::ErrJSONUnmarshal(err));
  return reply;
}

}  // namespace

std::vector<std::string> ApplyXcuiFilters(const models::Filter& filters, const std::vector<std::string>& tests) {
  // With no attributes every test is kept in order. Otherwise the attributes are applied in turn
  // and their picks joined without duplicates. For tests ["A/x","B/y"], className ["A"] picks
  // "A/x", then testName ["A/x","B/y"] adds only "B/y". Any other attribute type picks nothing.
  if (filters.Attributes.empty()) return tests;
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& attribute : filters.Attributes) {
    const auto named = [&](const std::string& value) {
      return std::find(attribute.Values.begin(), attribute.Values.end(), value) != attribute.Values.end();
    };
    for (const auto& test : tests) {
      bool selected = false;
      if (attribute.Type == "className") {
        // A test without a slash is compared whole, because find returns npos and substr then
        // takes the full name.
        selected = named(test.substr(0, test.find('/')));
      } else if (attribute.Type == "testName") {
        selected = named(test);
      }
      if (selected && seen.insert(test).second) out.push_back(test);
    }
  }
  return out;
}

support::error ValidateShardTests(models::Sharding& shards, const std::vector<std::string>& tests,
                                  lumber::Logger& logger) {
  std::vector<models::ShardMap> kept;
  for (const auto& shard : shards.Mappings) {
    models::ShardMap valid{.Name = shard.Name, .Strategy = shard.Strategy, .Values = {}};
    for (const auto& value : shard.Values) {
      // A value with a slash names one test and must match it exactly. Without a slash it is a
      // prefix: "Login" is kept if any test starts with it, and that includes "LoginExtra/t1".
      const bool isTest = value.find('/') != std::string::npos;
      const bool found = std::any_of(tests.begin(), tests.end(), [&](const std::string& test) {
        return isTest ? test == value : test.rfind(value, 0) == 0;
      });
      if (found) {
        valid.Values.push_back(value);
      } else {
        logger.Infof(
            isTest ? "Skipping undiscovered test \"%s\" in shard %s" : "Skipping undiscovered class \"%s\" in shard %s",
            value, shard.Name);
      }
    }
    // A shard whose values were all dropped is removed. The mappings are replaced only when at
    // least one shard remains; otherwise they are left as they were and an error is returned.
    if (valid.Values.empty()) {
      logger.Infof("Skipping shard with zero valid tests with name %s", shard.Name);
      continue;
    }
    kept.push_back(std::move(valid));
  }
  if (kept.empty()) return support::New("no shard found with valid tests");
  shards.Mappings = std::move(kept);
  return nullptr;
}

xcuiFramework::xcuiFramework(BuilderDeps deps) : PackageFramework(deps, "appium not supported for xcui framework") {}

support::error xcuiFramework::Setup(const support::Context& ctx, const std::string& /*codeDir*/) {
  QVX_TRY_ASSIGN(models::FrameworkArgs * args, CheckedArgs());
  // The tests are listed after the uploads; without the key the listing
  // could not be asked for, so nothing is uploaded. A matrix run that is not
  // split lists no tests and needs no key.
  const models::ZentrailYamlConfig& job = deps_.yamlConfig;
  if ((job.Matrix.empty() || job.AutoSplit) && deps_.cfg.XcuiListingKey.empty()) {
    return support::New(kNoListingKey);
  }
  MarkDeviceJob("ios/xcui", true);
  std::vector<Package> packages = AppAndTestSuite(*args, "xcuit-ios");
  // With no XcTestPlanPath nothing is uploaded for the plan, and XcTestPlanID keeps whatever it
  // already held.
  packages.push_back({.id = &args->XcTestPlanID,
                      .usingName = "XcTestPlan",
                      .newName = "XcTestPlan File",
                      .path = args->XcTestPlanPath,
                      .route = kTestPlanUploadPath,
                      .type = "xctestplan",
                      .optional = true});
  return Upload(ctx, packages, UploadFailureLine);
}

support::Result<std::string> xcuiFramework::getAppURL(const support::Context& ctx, const std::string& id) {
  const models::ZentrailYamlConfig& job = deps_.yamlConfig;
  std::string bare = id;
  if (bare.rfind(kAppIDPrefix, 0) == 0) bare.erase(0, kAppIDPrefix.size());
  const std::string url = global::Endpoint(global::APP_UPLOAD_HOST, deps_.cfg.Env).value_or("") + "/app/" +
                          httpclient::PathSegment(bare) + "/url";
  requests::HTTPRequester requester({.clients = deps_.clients});
  QVX_TRY_ASSIGN(URLReply reply, Decode<URLReply>(requester.SendAPIRequest(ctx, "GET", url, "", {}, job.User, job.Key),
                                                  url, deps_.cfg.Env));
  // A message fails the call even when a URL came with it; an empty URL is refused as well.
  if (!reply.Message.empty())
    return support::New("Error getting s3 Url - Msg := " + support::EscapeControlCharacters(reply.Message));
  if (reply.URL.empty()) return support::New("empty url Received. Please contact support");
  return reply.URL;
}

support::Result<std::vector<std::string>> xcuiFramework::getTestCases(const support::Context& ctx) {
  // The key is looked at before anything is asked of the service.
  if (deps_.cfg.XcuiListingKey.empty()) return support::New(kNoListingKey);
  // framework.args is present here because GetDiscoveryCommandAndArgs calls CheckedArgs first.
  const models::FrameworkArgs& args = *deps_.yamlConfig.Framework.Args;
  ListingRequest request{.URL = "", .TestID = args.TestSuiteAppID, .TestPlanURL = ""};
  // The test-suite URL is always fetched, the plan's only when its id is set, so a job without a
  // plan sends no xctestplanUrl.
  QVX_TRY_ASSIGN(request.URL, getAppURL(ctx, args.TestSuiteAppID));
  if (!args.XcTestPlanID.empty()) {
    QVX_TRY_ASSIGN(request.TestPlanURL, getAppURL(ctx, args.XcTestPlanID));
  }

  const std::string url = global::Endpoint(global::XCUI_TESTS_URL, deps_.cfg.Env).value_or("");
  requests::HTTPRequester requester({.clients = deps_.clients});
  // The request authenticates as the fixed listing user with the configured key, not with the
  // job's account.
  const requests::APIResponse resp =
      requester.SendAPIRequest(ctx, "GET", url, support::ToJson(request), {}, kListingUser, deps_.cfg.XcuiListingKey);
  // When there is no answer, the transport error is also logged at debug level before Decode turns
  // it into the host error.
  if (resp.Status == 0) deps_.logger.Debugf("Error in extracting tests - Msg := %s", resp.Err);
  QVX_TRY_ASSIGN(ListingReply reply, Decode<ListingReply>(resp, url, deps_.cfg.Env));
  if (!reply.Error.empty())
    return support::New("Error getting TestSuiteApp Url - Msg := " + support::EscapeControlCharacters(reply.Error));
  // An empty list fails discovery instead of running nothing.
  if (reply.TestArgs.empty()) return support::New("no tests found. Please recheck your test suite or contact support");
  for (auto& test : reply.TestArgs) {
    // Only the first dot is replaced: "Suite.testLogin" becomes "Suite/testLogin", the class/test
    // form the shards and filters use, and "A.b.c" becomes "A/b.c".
    if (const size_t dot = test.find('.'); dot != std::string::npos) test[dot] = '/';
  }
  return reply.TestArgs;
}

support::Result<execute::Command> xcuiFramework::GetDiscoveryCommandAndArgs(const support::Context& ctx) {
  QVX_TRY_ASSIGN(models::FrameworkArgs * args, CheckedArgs());
  // On a cancelled run the job's discovery result is left as it was.
  QVX_TRY_ASSIGN(auto tests, ExtractTestCases(ctx, deps_.th, [&] { return getTestCases(ctx); }));
  if (!tests) return execute::Command{execute::CommandLine{}};  // cancelled
  models::ZentrailYamlConfig& job = deps_.yamlConfig;
  // With shards, the full list is stored before the shard check, so it stays on the job even when
  // no shard keeps a test, and the filters are not applied.
  if (!args->Shards.Mappings.empty()) {
    job.TestDiscoveryResult = *tests;
    QVX_TRY(ValidateShardTests(args->Shards, *tests, deps_.logger));
    return execute::Command{execute::CommandLine{}};
  }
  job.TestDiscoveryResult = ApplyXcuiFilters(args->Filters, *tests);
  return execute::Command{execute::CommandLine{}};
}

}  // namespace quorvex::realdevice
