#include "tunnel/server/routes.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>

#include "foundation/global/global.h"
#include "foundation/httpclient/proxy.h"
#include "foundation/httpclient/url.h"
#include "jobfile/models/schema.h"
#include "platform/system.h"
#include "platform/system_proxy.h"
#include "support/format.h"
#include "support/start_thread.h"
#include "support/utf8_path.h"
#include "tunnel/query/query.h"
#include "tunnel/server/filter_answer.h"
#include "tunnel/server/filter_body.h"

namespace quorvex::server {

namespace fs = std::filesystem;

Reply JsonSuccess(const std::string& dataJson) {
  return Reply{.status = 200, .body = "{\"data\":" + dataJson + ",\"status\":\"success\"}"};
}

Reply JsonFailure(int status, const std::string& error) {
  return Reply{.status = status, .body = "{\"error\":" + support::ToJson(error) + ",\"status\":\"failed\"}"};
}

Reply Stopping() {
  return Reply{.status = 503, .contentType = "text/plain; charset=utf-8", .body = "the server is stopping\n"};
}

namespace {

// The answer to work that failed with `error`: Stopping() once the server
// stops, whose stop is then the reason.
Reply FailureUnlessStopping(const support::Context& serveCtx, int status, const std::string& error) {
  return serveCtx.Done() ? Stopping() : JsonFailure(status, error);
}

}  // namespace

// ---- proxy variables ----

namespace {

constexpr std::string_view kProxyNames[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"};

}  // namespace

LocalProxyManager::LocalProxyManager()
    : OriginalhttpProxy(platform::GetEnv("http_proxy").value_or("")),
      OriginalhttpsProxy(platform::GetEnv("https_proxy").value_or("")),
      OriginalHTTPProxy(platform::GetEnv("HTTP_PROXY").value_or("")),
      OriginalHTTPSProxy(platform::GetEnv("HTTPS_PROXY").value_or("")) {}

void LocalProxyManager::SetProxy(const std::string& value) {
  for (auto name : kProxyNames) platform::SetEnv(name, value);
  // The programs a request starts reach the client's loopback servers
  // directly, not through the request's proxy.
  platform::KeepLoopbackOffProxies();
}

void LocalProxyManager::ResetProxy() {
  platform::SetEnv("http_proxy", OriginalhttpProxy);
  platform::SetEnv("https_proxy", OriginalhttpsProxy);
  platform::SetEnv("HTTP_PROXY", OriginalHTTPProxy);
  platform::SetEnv("HTTPS_PROXY", OriginalHTTPSProxy);
}

support::error ApplyRequestProxy(LocalProxyManager& proxies, const std::string& localHTTPProxy) {
  if (localHTTPProxy.empty()) {
    proxies.ResetProxy();
    return nullptr;
  }
  // The value reaches every program the process starts afterwards: only a
  // proxy URL is taken.
  auto url = httpclient::ParseURL(localHTTPProxy);
  if (!url.ok() || (url->scheme != "http" && url->scheme != "https") || url->HostPort().empty()) {
    return support::Errorf("localHTTPProxy %q is not an http or https URL",
                           httpclient::MaskedProxyValue(localHTTPProxy));
  }
  QVX_TRY(httpclient::CheckProxyValue("localHTTPProxy", localHTTPProxy));
  proxies.SetProxy(localHTTPProxy);
  return nullptr;
}

// ---- paths from requests ----

namespace {

// The path with the links of its existing part resolved.
fs::path Resolved(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : out;
}

bool Inside(const fs::path& folder, const fs::path& p) {
  const fs::path rel = p.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

support::Result<std::string> RequestPathInside(const std::string& targetDir, const std::string& path) {
  const fs::path target = Resolved(support::Utf8Path(targetDir));
  const fs::path given = support::Utf8Path(path);
  const fs::path joined = given.is_absolute() ? given : support::Utf8Path(targetDir) / given;
  if (!Inside(target, Resolved(joined))) {
    return support::Errorf("path %q is outside the target directory %q", path, targetDir);
  }
  return Resolved(joined).string();
}

// ---- requests that run alone ----

namespace {

// An analysis or discovery request admitted to run alone: it holds the
// one-at-a-time lock until it ends, its proxy is applied, and the paths it
// names lie inside the target directory. A request whose context ends while
// it waits its turn (its peer has gone, or the server stops) is never run.
// Its body is decoded only once it has its turn: the records of a job file
// take many times its text, so one is held at a time.
class ExclusiveRequest {
 public:
  ExclusiveRequest(support::WeightedSemaphore& exclusive, const support::Context& serveCtx)
      : exclusive_(exclusive), serveCtx_(serveCtx) {}
  ~ExclusiveRequest() {
    if (held_) exclusive_.Release(1);
  }
  ExclusiveRequest(const ExclusiveRequest&) = delete;
  ExclusiveRequest& operator=(const ExclusiveRequest&) = delete;

  // Waits for the request's turn: nothing once it has it; else the reply
  // that refuses it.
  std::optional<Reply> Turn(const support::Context& ctx) {
    if (auto err = exclusive_.Acquire(ctx, 1)) return FailureUnlessStopping(serveCtx_, 503, err.Error());
    held_ = true;
    // Its turn may have come as the server stopped (the running request
    // ended by the stop let it in) or as its peer went.
    if (serveCtx_.Done()) return Stopping();
    if (ctx.Done()) return JsonFailure(503, ctx.Err().Error());
    return std::nullopt;
  }

  // Nothing when the request, which has its turn, may run; else the reply
  // that refuses it.
  std::optional<Reply> Admit(LocalProxyManager& proxies, const config::Config& cfg, const std::string& localHTTPProxy,
                             std::initializer_list<const std::string*> paths) {
    if (auto err = ApplyRequestProxy(proxies, localHTTPProxy)) return JsonFailure(400, err.Error());
    auto dir = cfg.GetTargetDirectory();
    if (!dir.ok()) return JsonFailure(500, dir.err().Error());
    // Nothing is read or run for a request that names a path outside the
    // project.
    for (const std::string* path : paths) {
      if (path->empty()) continue;
      if (auto inside = RequestPathInside(*dir, *path); !inside.ok()) return JsonFailure(400, inside.err().Error());
    }
    targetDir_ = std::move(*dir);
    return std::nullopt;
  }

  const std::string& targetDir() const { return targetDir_; }

 private:
  support::WeightedSemaphore& exclusive_;
  const support::Context& serveCtx_;
  bool held_ = false;
  std::string targetDir_;
};

}  // namespace

// ---- discovery uploads ----

DiscoveryUploads::DiscoveryUploads(const Deps& deps, const support::Context& ctx)
    : deps_(deps), ctx_(ctx), queue_(support::MakeChannel<Upload>(64)) {
  auto started = support::StartThread([this] {
    while (auto upload = queue_->Receive(ctx_)) dumpDiscovery(*upload);
  });
  if (started.ok()) worker_ = std::move(*started);
}

DiscoveryUploads::~DiscoveryUploads() {
  queue_->Close();
  if (worker_.joinable()) worker_.join();
}

void DiscoveryUploads::Push(std::string documentJson, std::string projectID) {
  if (!worker_.joinable()) {
    // No thread to spare: the request that found the tests uploads them.
    dumpDiscovery(Upload{std::move(documentJson), std::move(projectID)});
    return;
  }
  if (!queue_->Send(Upload{std::move(documentJson), std::move(projectID)}, ctx_)) {
    deps_.logger.Errorf("failed to dump discovery result: %s", "the server is stopping");
  }
}

void DiscoveryUploads::dumpDiscovery(const Upload& upload) {
  const std::string base = global::Endpoint(global::LOGISTICS_HOST, deps_.cfg.Env).value_or("");
  const std::string url = base + "/v1.0/project/" + httpclient::PathSegment(upload.projectID) + "/discovery";
  const std::string body = "{\"discoveryResult\":" + support::ToJson(upload.document) + "}";
  auto resp = deps_.requester.SendAPIRequest(ctx_, "POST", url, body, {}, deps_.cfg.User, deps_.cfg.Key);
  if (resp.Err) deps_.logger.Errorf("failed to dump discovery result: %s", resp.Err);
}

// ---- analysis ----

Reply AnalyzerController::Analyze(const std::string& body, const support::Context& ctx) {
  // The proxy variables and the project file hold for the whole analysis.
  ExclusiveRequest request(exclusive_, ctx_);
  if (auto refusal = request.Turn(ctx)) return *refusal;
  models::ZentrailYamlConfig job;
  if (auto err = DecodeBody(body, job)) return JsonFailure(400, err.Error());
  if (auto refusal = request.Admit(proxyManager_, deps_.cfg, job.LocalHTTPProxy, {&job.ProjectPath})) {
    return *refusal;
  }
  config::Config cfg = deps_.cfg;
  cfg.ProjectFilePath = job.ProjectPath;

  analysis::Result partial;
  auto record = deps_.analyzer.AnalyzePrerequisite(ctx, cfg, request.targetDir(), partial);
  if (!record.ok()) {
    if (ctx_.Done()) return Stopping();
    return Reply{.status = 500,
                 .body = "{\"analysis_result\":" + analysis::ResultJson(partial) +
                         ",\"error\":" + support::ToJson(record.err().Error()) + ",\"status\":\"failed\"}"};
  }
  return JsonSuccess(analysis::ResultJson(*record));
}

// ---- discovery ----

Reply DiscoveryController::Discover(const std::string& body, const support::Context& requestCtx) {
  auto [ctx, cancel] = support::WithCancel(requestCtx);

  ExclusiveRequest request(exclusive_, ctx_);
  if (auto refusal = request.Turn(ctx)) return *refusal;
  models::ZentrailYamlConfig job;
  if (auto err = DecodeBody(body, job)) return JsonFailure(400, err.Error());
  if (auto refusal = request.Admit(proxyManager_, deps_.cfg, job.LocalHTTPProxy, {&job.ProjectPath})) {
    return *refusal;
  }
  // The engine runs where its folder was checked: a relative one lies under
  // the target directory, not under this server's own working folder.
  if (std::string& workdir = job.Framework.WorkingDirectory; !workdir.empty()) {
    auto inside = RequestPathInside(request.targetDir(), workdir);
    if (!inside.ok()) return JsonFailure(400, inside.err().Error());
    workdir = std::move(*inside);
  }

  if (auto err = core::ValidateAndCreateProject(ctx, deps_.projects, job.Project, false, deps_.matrixEnabled)) {
    return FailureUnlessStopping(ctx_, 500, err.Error());
  }
  if (job.Version != "0.3") return JsonFailure(500, "discovery only allowed for version 0.3");

  // The engine is ended, with the programs it started, once the server stops
  // or the caller has gone: no one would read its document.
  auto document = deps_.engines.DiscoverTests(ctx, job, request.targetDir());
  if (!document.ok()) return FailureUnlessStopping(ctx_, 500, document.err().Error());
  std::string documentJson = support::ToJson(*document);
  uploads_.Push(documentJson, job.Project.ID);
  return JsonSuccess(documentJson);
}

// ---- filter and environment ----

namespace {

// An answer up to this size is sent whole; a larger one in pieces of the
// second size, each made as the one before has gone.
constexpr size_t kWholeAnswerBytes = size_t{1} << 20;
constexpr size_t kAnswerPieceBytes = size_t{64} << 10;

// A filter at work: its body's share of the filters' budget, given back
// once its answer has been written, and that answer.
class RunningFilter {
 public:
  RunningFilter(support::WeightedSemaphore& budget, int64_t bytes) : budget_(budget), bytes_(bytes) {}
  ~RunningFilter() { budget_.Release(bytes_); }
  RunningFilter(const RunningFilter&) = delete;
  RunningFilter& operator=(const RunningFilter&) = delete;

  std::optional<FilterAnswer> answer;

 private:
  support::WeightedSemaphore& budget_;
  const int64_t bytes_;
};

}  // namespace

TestController::TestController(const Deps& deps, const support::Context& serveCtx)
    : deps_(deps),
      ctx_(serveCtx),
      budget_(static_cast<int64_t>(std::max<size_t>(deps.filterBytesAtOnce, 1))),
      filtering_(budget_) {}

Reply TestController::FilterRefused(const support::error& err, const support::Context& ctx) const {
  if (ctx_.Done()) return Stopping();
  if (ctx.Done()) return JsonFailure(503, ctx.Err().Error());
  if (support::As<FilterLimitError>(err)) return JsonFailure(413, err.Error());
  return JsonFailure(400, err.Error());
}

Reply TestController::Filter(const std::string& body, const support::Context& ctx) {
  const int64_t bytes = std::clamp<int64_t>(static_cast<int64_t>(body.size()), 1, budget_);
  if (auto err = filtering_.Acquire(ctx, bytes)) return FilterRefused(err, ctx);
  auto running = std::make_shared<RunningFilter>(filtering_, bytes);

  FilterBodyReader reader(body, ctx);
  if (auto err = reader.ReadHead()) return FilterRefused(err, ctx);
  deps_.logger.Debugf("Filtering tests for framework: %v", reader.Filter());
  // A query that does not parse is said once the input is known to decode.
  auto parsed = query::Parse(reader.Filter());
  auto kept = reader.ReadInput(parsed.ok() ? &*parsed : nullptr);
  if (!kept.ok()) return FilterRefused(kept.err(), ctx);
  if (!parsed.ok()) {
    deps_.logger.Errorf("failed to parse filter: %v", parsed.err());
    const std::string error = "unable to parse filter query: : " + parsed.err().Error();
    return Reply{.status = 200, .body = "{\"data\":" + support::ToJson(error) + ",\"status\":\"failed\"}"};
  }

  running->answer.emplace(std::move(*kept), ctx_);
  std::string first;
  auto more = running->answer->Next(first, kWholeAnswerBytes);
  if (!more.ok()) return FilterRefused(more.err(), ctx);
  if (!*more) return Reply{.body = std::move(first)};
  return Reply{.body = std::move(first),
               .rest = [running](std::string& out) { return running->answer->Next(out, kAnswerPieceBytes); }};
}

Reply TestController::Env(const std::string&, const support::Context& ctx) {
  auto dir = deps_.cfg.GetTargetDirectory();
  if (!dir.ok()) return JsonFailure(500, dir.err().Error());
  auto env = deps_.engines.FindEnv(ctx, *dir);
  if (!env.ok()) return FailureUnlessStopping(ctx_, 500, env.err().Error());
  return JsonSuccess(support::ToJson(*env));
}

// ---- the route set ----

V1::V1(const Deps& deps, const support::Context& serveCtx)
    : deps_(deps),
      uploads_(deps, serveCtx),
      ac_(deps, serveCtx, proxyManager_, exclusive_),
      dc_(deps, serveCtx, proxyManager_, exclusive_, uploads_),
      test_(deps, serveCtx) {}

std::vector<Route> V1::RegisterRoutes() {
  using support::Context;
  return {
      {"GET", "/health",
       [](const std::string&, const Context&) {
         return Reply{.status = 200, .contentType = "text/plain", .body = "OK"};
       },
       true},
      {.method = "POST",
       .path = "/v1/analyze",
       .handler = [this](const std::string& b, const Context& c) { return ac_.Analyze(b, c); },
       .endsWithPeer = true,
       .maxBodyBytes = deps_.jobBodyBytes},
      {.method = "POST",
       .path = "/v1/discover",
       .handler = [this](const std::string& b, const Context& c) { return dc_.Discover(b, c); },
       .endsWithPeer = true,
       .maxBodyBytes = deps_.jobBodyBytes},
      {.method = "POST",
       .path = "/v1/filter",
       .handler = [this](const std::string& b, const Context& c) { return test_.Filter(b, c); },
       .endsWithPeer = true},
      {.method = "GET",
       .path = "/v1/env",
       .handler = [this](const std::string& b, const Context& c) { return test_.Env(b, c); },
       .endsWithPeer = true},
  };
}

}  // namespace quorvex::server
