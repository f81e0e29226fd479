/*
 * Prepares Espresso jobs for Android devices and discovers their tests through the mobile build
 * service. Setup marks the job and uploads the app and the test suite. GetDiscoveryCommandAndArgs
 * turns shard mappings or filter attributes into ReducedFilters. Unless shards are given, it then
 * has the build service list the tests and polls the orchestrator until the list arrives.
 * getTestCases sends the ReducedFilters stored in the job model, so they must be set before the
 * request is built. Discovery happens here, so the returned command line is always empty.
 */
#include "discovery/frameworks/realdevice/espresso.h"

#include <algorithm>
#include <array>

#include "discovery/frameworks/realdevice/package_uploads.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/client.h"
#include "foundation/lumber/logger.h"
#include "foundation/requests/requests.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/format.h"
#include "support/json_codec.h"
#include "support/strings.h"
#include "support/uuid.h"

namespace quorvex::realdevice {
namespace {

// The accepted filter and shard strategy names, matched regardless of case.
constexpr std::array<std::string_view, 9> kFilterNames = {
    "package", "skipPackage", "class", "skipClass", "method", "skipMethod", "annotation", "skipAnnotation", "size"};

constexpr std::string_view kDocsLink = "https://docs.quorvex.io/app-automation/espresso-testing";

// The mobile build service's discovery request, in the order it expects.
struct BuildRequest {
  std::string App;
  std::string TestSuite;
  std::vector<std::string> Device;
  // A discovery request keeps these defaults: concurrency 1, shard 1, and orchestration and
  // discovery both on.
  int64_t Concurrency = 1;
  bool OrchestrationRequired = true;
  int64_t ShardIndex = 1;
  std::string JobID;
  std::string TaskID;
  bool Discovery = true;
  // The job's ReducedFilters, mapping each filter name to its values.
  models::TextListMap Filters;
};

struct BuildReply {
  // Each field is a list. Only the first status and the first message are read.
  std::vector<std::string> Status;
  std::vector<std::string> BuildID;
  std::vector<std::string> Message;
};

// The orchestrator's answer: its "data" is JSON in a text.
struct PollReply {
  std::string Data;
  std::string Status;
};

struct TestResponse {
  std::vector<std::string> Tests;
  // A non-empty error ends polling with this text.
  std::string Error;
};

}  // namespace
}  // namespace quorvex::realdevice

namespace quorvex::support::schema {

// Maps each request field to the JSON key that support::ToJson writes.
template <>
struct RecordSchema<realdevice::BuildRequest> {
  static std::string_view Name() { return "espressoRequest"; }
  static std::span<const FieldDesc> Fields() {
    using R = realdevice::BuildRequest;
    static constexpr FieldDesc kFields[] = {
        JsonField<&R::App>("app"),
        JsonField<&R::TestSuite>("testSuite"),
        JsonField<&R::Device>("device"),
        JsonField<&R::Concurrency>("concurrency"),
        JsonField<&R::OrchestrationRequired>("orchestrationRequired"),
        JsonField<&R::ShardIndex>("shardIndex"),
        JsonField<&R::JobID>("jobId"),
        JsonField<&R::TaskID>("taskId"),
        JsonField<&R::Discovery>("discovery"),
        JsonField<&R::Filters>("filters"),
    };
    return kFields;
  }
};

// Keys read from the build service's reply.
template <>
struct RecordSchema<realdevice::BuildReply> {
  static std::string_view Name() { return "response"; }
  static std::span<const FieldDesc> Fields() {
    using R = realdevice::BuildReply;
    static constexpr FieldDesc kFields[] = {
        JsonField<&R::Status>("status"),
        JsonField<&R::BuildID>("buildId"),
        JsonField<&R::Message>("message"),
    };
    return kFields;
  }
};

// Keys read from the orchestrator's reply.
template <>
struct RecordSchema<realdevice::PollReply> {
  static std::string_view Name() { return "Response"; }
  static std::span<const FieldDesc> Fields() {
    using R = realdevice::PollReply;
    static constexpr FieldDesc kFields[] = {
        JsonField<&R::Data>("data"),
        JsonField<&R::Status>("status"),
    };
    return kFields;
  }
};

// Keys of the document carried in PollReply's data.
template <>
struct RecordSchema<realdevice::TestResponse> {
  static std::string_view Name() { return "testResponse"; }
  static std::span<const FieldDesc> Fields() {
    using R = realdevice::TestResponse;
    static constexpr FieldDesc kFields[] = {
        JsonField<&R::Tests>("tests"),
        JsonField<&R::Error>("error"),
    };
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::realdevice {
namespace {

// So "Package" is accepted too. The key stored in the filters keeps the spelling the job gives.
bool IsFilterName(const std::string& name) {
  return std::any_of(kFilterNames.begin(), kFilterNames.end(),
                     [&](std::string_view filter) { return support::EqualFold(name, filter); });
}

support::error validateMultipleFilterRules(const models::TextListMap& filters) {
  struct Rule {
    const char* a;
    const char* b;
  };
  // The first pair found with both keys present names the error. Class with package gives "you can
  // not use class and package filters simultaneously".
  constexpr Rule kRules[] = {
      {"class", "package"}, {"class", "skipClass"}, {"annotation", "skipAnnotation"}, {"package", "skipPackage"}};
  for (const auto& rule : kRules) {
    if (filters.contains(rule.a) && filters.contains(rule.b)) {
      return support::Errorf("you can not use %s and %s filters simultaneously", rule.a, rule.b);
    }
  }
  return nullptr;
}

}  // namespace

support::Result<models::TextListMap> ApplyEspressoFilters(const models::FrameworkArgs& args) {
  models::TextListMap filters;
  // Shard mappings take precedence. Filter attributes are then ignored and the pair rules are not
  // checked.
  if (!args.Shards.Mappings.empty()) {
    for (const auto& shard : args.Shards.Mappings) {
      // One unknown strategy name refuses the whole set, even a strategy with no values.
      if (!IsFilterName(shard.Strategy)) return support::Errorf("invalid filter name %s", shard.Strategy);
      // A strategy with no values adds no key. A repeated name keeps its last values.
      if (!shard.Values.empty()) filters[shard.Strategy] = shard.Values;
    }
    return filters;
  }
  for (const auto& attribute : args.Filters.Attributes) {
    // Unknown attribute types and empty value lists are dropped without an error, unlike unknown
    // shard strategies.
    if (IsFilterName(attribute.Type) && !attribute.Values.empty()) filters[attribute.Type] = attribute.Values;
  }
  QVX_TRY(validateMultipleFilterRules(filters));
  return filters;
}

espressoFramework::espressoFramework(BuilderDeps deps, Poll poll)
    : PackageFramework(deps, "appium not supported for espresso framework"), poll_(poll) {}

support::error espressoFramework::Setup(const support::Context& ctx, const std::string& /*codeDir*/) {
  QVX_TRY_ASSIGN(models::FrameworkArgs * args, CheckedArgs());
  // The second argument is false only when both private cloud and preserved device are set.
  MarkDeviceJob("android/espresso", !(args->PrivateCloud && args->PreservedDevice));
  // On an upload failure the line shown points to the manual upload docs.
  return Upload(ctx, AppAndTestSuite(*args, "espresso-android"), [](const support::error&) {
    return support::Sprintf("Failed uploading the payload. You can upload manually using these docs: `%s`\n\n",
                            kDocsLink);
  });
}

support::Result<execute::Command> espressoFramework::GetDiscoveryCommandAndArgs(const support::Context& ctx) {
  QVX_TRY_ASSIGN(models::FrameworkArgs * args, CheckedArgs());
  auto filters = ApplyEspressoFilters(*args);
  // A failed filter set clears any earlier ReducedFilters, so stale filters never reach a later
  // request.
  if (!filters.ok()) {
    args->ReducedFilters.clear();
    return filters.err();
  }
  args->ReducedFilters = std::move(*filters);
  // With shards, the tests are not listed and concurrency is left alone.
  if (!args->Shards.Mappings.empty()) return execute::Command{execute::CommandLine{}};

  // ExtractTestCases runs getTestCases. A null result means the run was cancelled.
  QVX_TRY_ASSIGN(auto tests, ExtractTestCases(ctx, deps_.th, [&] { return getTestCases(ctx); }));
  if (!tests) return execute::Command{execute::CommandLine{}};  // cancelled
  const auto count = static_cast<int64_t>(tests->size());
  if (count == 0) return support::New("no test cases found");
  models::ZentrailYamlConfig& job = deps_.yamlConfig;
  // Concurrency is lowered to the test count, never raised: 3 tests with concurrency 5 run at 3.
  if (count < job.Concurrency) {
    deps_.logger.Infof("Concurrency %d is overwritten by %d", job.Concurrency, count);
    job.Concurrency = count;
  }
  return execute::Command{execute::CommandLine{}};
}

support::Result<std::vector<std::string>> espressoFramework::getTestCases(const support::Context& ctx) {
  const models::ZentrailYamlConfig& job = deps_.yamlConfig;
  const models::FrameworkArgs& args = *job.Framework.Args;
  // Fresh UUIDs give each discovery its own job and task ids. The job id is also what the polling
  // looks up.
  const BuildRequest request{.App = args.AppID,
                             .TestSuite = args.TestSuiteAppID,
                             .Device = {".*"},
                             .JobID = support::NewRandomUUID(),
                             .TaskID = support::NewRandomUUID(),
                             .Filters = args.ReducedFilters};
  // An unknown environment gives an empty host prefix here rather than an error.
  const std::string url =
      global::Endpoint(global::MOBILE_API_HOST, deps_.cfg.Env).value_or("") + "/framework/v1/espresso/build";

  httpclient::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = support::ToJson(request);
  req.basicAuth = httpclient::BasicAuth{job.User, job.Key};
  req.ctx = ctx;
  auto resp = deps_.clients.RetriableClient(std::chrono::seconds(60)).Do(req);
  if (!resp.ok()) return support::error(errs::ErrHTTPHost("HOST", url, deps_.cfg.Env, resp.err()));
  // Any status outside 200 to 299 is an error named by that status.
  if (resp->status < 200 || resp->status > 299) return support::error(errs::ErrHTTPResp(resp->status));
  BuildReply reply;
  if (auto err = support::FromServiceJson(resp->body, reply)) return support::error(errs::ErrJSONUnmarshal(err));
  // Only a first status of "failed", in any case, stops here. Control characters in the message
  // are escaped before it is shown.
  if (!reply.Status.empty() && support::EqualFold(reply.Status.front(), "failed")) {
    return support::New(reply.Message.empty() ? "failed to extract test cases"
                                              : support::EscapeControlCharacters(reply.Message.front()));
  }
  // A reply that is not a failure carries no tests. They come from polling under the same job id.
  return pollForDiscoveryResult(ctx, request.JobID);
}

support::Result<std::vector<std::string>> espressoFramework::pollForDiscoveryResult(const support::Context& ctx,
                                                                                    const std::string& jobID) {
  const models::ZentrailYamlConfig& job = deps_.yamlConfig;
  const std::string url =
      global::Endpoint(global::ORCHESTRATOR_HOST, deps_.cfg.Env).value_or("") + "/v1.0/espresso/tests/" + jobID;
  requests::HTTPRequester requester({.clients = deps_.clients});
  for (int made = 0;; ++made) {
    // Each round waits a tick first, and a cancelled or expired context ends the loop with its
    // error. With maxRequests 3, requests 0 to 2 are sent and the fourth wait ends in "retry
    // attempts exhausted".
    if (ctx.WaitFor(poll_.tick)) return ctx.Err();
    if (made >= poll_.maxRequests) return support::New("retry attempts exhausted");
    const requests::APIResponse resp = requester.SendAPIRequest(ctx, "GET", url, "", {}, job.User, job.Key);
    // An answer of a status that is not 2xx is named by that status: the host
    // was reached, and its body is no list of tests.
    if (resp.Err && resp.Status > 0 && httpclient::CutOffStatus(resp.Err) == 0)
      return support::error(errs::ErrHTTPResp(resp.Status));
    // Any other failure, including one with no status, names the host.
    if (resp.Err) return support::error(errs::ErrHTTPHost("HOST", url, deps_.cfg.Env, resp.Err));
    // Counts toward maxRequests like any other request.
    if (resp.Status == 204) continue;  // not ready yet
    PollReply reply;
    if (auto err = support::FromServiceJson(resp.Body, reply)) return support::error(errs::ErrJSONUnmarshal(err));
    TestResponse tests;
    // The inner document is decoded separately. Data that is not valid JSON ends the loop with an
    // unmarshal error.
    if (auto err = support::FromServiceJson(reply.Data, tests)) return support::error(errs::ErrJSONUnmarshal(err));
    if (!tests.Error.empty()) return support::New(support::EscapeControlCharacters(tests.Error));
    // Any other 2xx status with a valid body and no error polls again.
    if (resp.Status == 200) return tests.Tests;
  }
}

}  // namespace quorvex::realdevice
