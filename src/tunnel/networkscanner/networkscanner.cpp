/*
 * Checks that a fixed set of hosts are reachable. Each is probed on its own thread with an HTTP
 * request that must answer 200, and the tunnel host's probe also selects a tunnel mode after it
 * answers. GetHostsToScan builds the probe list from kRows and the configured environment. Scan
 * starts one task per probe, waits on a shared State until all finish, the caller's context ends
 * or the scan timeout passes, then prints a verdict. State is held by shared_ptr so tasks
 * outliving Scan still have it, and its `over` flag silences them; the destructor stops and joins
 * every task.
 */
#include "tunnel/networkscanner/networkscanner.h"

#include <atomic>
#include <condition_variable>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "support/format.h"
#include "support/start_thread.h"

namespace quorvex::networkscanner {

namespace {

// ANSI terminal foreground colour codes.
constexpr int kRed = 31;
constexpr int kYellow = 33;
constexpr int kWhite = 37;

// key names the probe in the result map, table and the environment give the base URL, and path is
// appended to it. success and failure are formats taking the host name.
struct ProbeRow {
  const char* key;
  std::string_view table;
  const char* path;
  const char* success;
  const char* failure;
};

// The two download rows share their messages but have distinct keys, so both appear in the map.
const ProbeRow kRows[] = {
    {"apiHost", global::SENTINEL_HOST, "/health", "API Host %s is reachable", "API Host %s is unreachable"},
    {"tunnelHost", global::TUNNEL_HOST, "/health", "Tunnel Host %s is reachable", "Tunnel Host %s is unreachable"},
    {"krvaHost", global::KRVA_HOST, "/api/health/status", "Authentication Host %s is reachable",
     "Authentication Host %s is unreachable"},
    {"storageHost", global::STORAGE_HOST, "/health/status", "Storage Host %s is reachable",
     "Storage Host %s is unreachable"},
    {"downloadHost", global::DOWNLOADS_HOST, "/tunnel/v3/mac/64bit/latest", "Download Assets Host %s is reachable",
     "Download Assets Host %s is unreachable"},
    {"secondaryDownloadHost", global::DOWNLOADS_ALT_HOST, "/tunnel/v3/mac/64bit/latest",
     "Download Assets Host %s is reachable", "Download Assets Host %s is unreachable"},
};

// A URL's host with its port, or empty when it does not parse.
std::string HostOf(const std::string& url) {
  auto parsed = httpclient::ParseURL(url);
  return parsed.ok() ? parsed->HostPort() : std::string();
}

std::string ProbeEnv(const std::string& env) {
  // "dev" and "test" both map to "dev"; any other environment, such as "staging", becomes
  // "zr-staging".
  return env == "dev" || env == "test" ? "dev" : "zr-" + env;
}

}  // namespace

// One scan's shared record: the tasks write it, the verdict reads it once
// every task has finished. Once the scan has returned (`over`), tasks still
// running print nothing more.
struct networkScanner::State {
  std::mutex mu;
  std::condition_variable changed;
  // Counts tasks that have returned, whether they succeeded, failed or were silenced. Scan
  // compares it with the number of probes.
  int finished = 0;
  bool over = false;
  std::vector<std::string> failedHosts;  // in the order the failures happened
  std::atomic<bool> failed{false};
  std::atomic<bool> tunnelFailed{false};
};

// A positive configured timeout wins. Otherwise the scan waits 2 seconds in the test environment
// and 120 seconds elsewhere.
networkScanner::networkScanner(Deps deps, std::unique_ptr<tunnelprobe::NetworkScanner> prober)
    : deps_(std::move(deps)),
      prober_(std::move(prober)),
      client_(deps_.clients.OneRetryClient(std::chrono::seconds(60))),
      scanTimeout_(deps_.scanTimeout.count() > 0 ? deps_.scanTimeout
                   : deps_.cfg.Env == "test"     ? std::chrono::milliseconds(std::chrono::seconds(2))
                                                 : std::chrono::milliseconds(std::chrono::seconds(120))) {}

networkScanner::~networkScanner() {
  // Stops the last scan's probes before joining, so the joins wait only until the probes notice.
  stopProbes_();
  for (auto& task : tasks_) task.join();
}

support::Result<std::unique_ptr<networkScanner>> NewNetworkScanner(networkScanner::Deps deps) {
  const config::Config& cfg = deps.cfg;
  tunnelprobe::Config probeCfg;
  probeCfg.Env = ProbeEnv(cfg.Env);
  // When the endpoints cannot be set up, their error is returned and no scanner is made.
  QVX_TRY_ASSIGN(auto endpoints, tunnelprobe::InitializeEndpoints(probeCfg.Env, cfg.TunnelProbeServer, deps.logger));
  tunnelprobe::SSHSettings ssh;
  ssh.Password = cfg.TunnelProbePassword;
  ssh.HostKeys = cfg.TunnelProbeHostKeys;
  auto prober =
      std::make_unique<tunnelprobe::NetworkScanner>(tunnelprobe::NetworkScanner::Deps{.logger = deps.logger,
                                                                                      .cfg = std::move(probeCfg),
                                                                                      .endpoints = std::move(endpoints),
                                                                                      .ssh = std::move(ssh),
                                                                                      .params = deps.probe});
  return std::make_unique<networkScanner>(std::move(deps), std::move(prober));
}

std::map<std::string, models::NetworkScanInfo> networkScanner::GetHostsToScan() {
  std::map<std::string, models::NetworkScanInfo> probes;
  for (const auto& row : kRows) {
    models::NetworkScanInfo info;
    // An environment with no endpoint for the table gives an empty base, so the URL is the bare
    // path.
    info.URL = global::Endpoint(row.table, deps_.cfg.Env).value_or("") + row.path;
    info.HostName = HostOf(info.URL);
    info.SuccessMessage = support::Sprintf(row.success, info.HostName);
    info.ErrorMessage = support::Sprintf(row.failure, info.HostName);
    // std::map orders by key, so Scan starts the tasks in key order rather than table order.
    probes[row.key] = std::move(info);
  }
  return probes;
}

support::error networkScanner::sendRequest(const support::Context& ctx, const std::string& url) {
  // A URL that does not parse fails before any request is sent.
  QVX_TRY(httpclient::ParseURL(url));
  // The request's deadline derives from ctx, so stopping the scan also ends a request in flight.
  auto [call, cancel] = support::WithTimeout(ctx, deps_.requestTimeout);
  httpclient::Request req;
  req.url = url;
  req.ctx = call;
  // The body is never read.
  req.bodySink = [](std::string_view) { return true; };
  QVX_TRY_ASSIGN(auto resp, client_.Do(req));
  // Any other status, 204 among them, counts as unreachable.
  if (resp.status != 200) return support::New("non 200 status");
  return nullptr;
}

void networkScanner::probe(const std::shared_ptr<State>& state, const support::Context& ctx, const std::string& key,
                           const models::NetworkScanInfo& info) {
  lumber::Logger& logger = deps_.logger;
  const terminal::TerminalHelper& th = deps_.th;
  if (auto err = sendRequest(ctx, info.URL)) {
    std::lock_guard lock(state->mu);
    // A request the scan's end cut short says nothing about the host.
    if (state->over || ctx.Done()) return;
    logger.Debugf("error while reaching host %s %v", info.HostName, err);
    logger.Warnf("%s", th.Failure(info.ErrorMessage));
    // Failures are appended under the lock, so the list keeps the order they happened in.
    state->failedHosts.push_back(info.HostName);
    state->failed = true;
    return;
  }
  {
    std::lock_guard lock(state->mu);
    if (state->over) return;
    logger.Infof("%s", th.Success(info.SuccessMessage));
  }
  // Only the tunnel host, and only outside the test environment, goes on to mode selection, and
  // only after its health request succeeded.
  if (key != "tunnelHost" || deps_.cfg.Env == "test") return;
  if (auto err = prober_->SelectBestMode(ctx)) {
    std::lock_guard lock(state->mu);
    if (state->over || ctx.Done()) return;
    logger.Debugf("error while running tunnel scan %v", err);
    state->tunnelFailed = true;
    state->failed = true;
  }
}

support::error networkScanner::Scan(const support::Context& ctx,
                                    const std::map<std::string, models::NetworkScanInfo>& probes) {
  lumber::Logger& logger = deps_.logger;
  const terminal::TerminalHelper& th = deps_.th;
  logger.Infof("%s", th.Heading("Running Network Scanner: \n"));

  auto state = std::make_shared<State>();
  auto [scanCtx, stop] = support::WithCancel(ctx);
  stopProbes_ = std::move(stop);
  for (const auto& [key, info] : probes) {
    // Everything is captured by value, and the copied shared_ptr keeps State alive even if Scan
    // has returned.
    auto task = support::StartThread([this, state, scanCtx = scanCtx, key = key, info = info] {
      probe(state, scanCtx, key, info);
      std::lock_guard lock(state->mu);
      // Counted even when probe returned early, so the waiter's total is reached in every case.
      ++state->finished;
      state->changed.notify_all();
    });
    if (!task.ok()) {
      // A scan with a host left out has no verdict: the probes under way
      // stop, and are joined when the scanner goes.
      {
        std::lock_guard lock(state->mu);
        state->over = true;
      }
      stopProbes_();
      return support::Errorf("the network scan cannot probe %s: %w", key, task.err());
    }
    tasks_.push_back(std::move(*task));
  }

  enum class End { AllFinished, TimedOut, Cancelled } end;
  {
    auto wake = ctx.OnDone([&state] {
      std::lock_guard lock(state->mu);
      // Notifying under the lock means the waiter is either before its predicate check or already
      // waiting, so the wake-up is not lost.
      state->changed.notify_all();
    });
    std::unique_lock lock(state->mu);
    const auto total = static_cast<int>(probes.size());
    // For example, with six probes and the 2-second test timeout, this returns at the sixth
    // finish, when ctx ends, or after 2 seconds.
    state->changed.wait_for(lock, scanTimeout_, [&] { return state->finished == total || ctx.Done(); });
    // An ended context wins even when every probe finished first: probes
    // that ended with it say nothing about the network.
    end = ctx.Done() ? End::Cancelled : state->finished == total ? End::AllFinished : End::TimedOut;
    // Set under the same lock as the wait, so any probe that locks afterwards sees it and prints
    // nothing.
    state->over = true;
  }
  // After every probe has finished there is nothing to stop.
  if (end != End::AllFinished) stopProbes_();

  switch (end) {
    // A cancelled scan reports as failed, not timed out.
    case End::Cancelled: return errs::ErrNetworkScanFailed;
    case End::TimedOut:
      logger.Infof("%s", th.Underline(th.Bold(th.Colored("\nNetwork Scan Timed Out!", kRed))));
      return errs::ErrNetworkScanTimedOut;
    case End::AllFinished: break;
  }
  // Read only once every task has finished, so no probe can change it any more.
  if (!state->failed) {
    logger.Infof("%s", th.Underline(th.Bold(th.Colored("\nNetwork Scan Passed!", terminal::kHiGreen))));
    return nullptr;
  }
  logger.Infof("%s", th.Underline(th.Bold(th.Colored("\nNetwork Scan Failed!", terminal::kHiRed))));
  printAllowMessage(state->failedHosts, state->tunnelFailed);
  return errs::ErrNetworkScanFailed;
}

void networkScanner::printAllowMessage(const std::vector<std::string>& failedHosts, bool tunnelFailed) {
  lumber::Logger& logger = deps_.logger;
  const terminal::TerminalHelper& th = deps_.th;
  // The tunnel message names the tunnel host for the configured environment, apart from any failed
  // HTTPS hosts.
  if (tunnelFailed) {
    const std::string host = HostOf(global::Endpoint(global::TUNNEL_HOST, deps_.cfg.Env).value_or(""));
    logger.Warnf("%s",
                 th.Bold(th.Colored(
                     support::Sprintf("\nKindly allow Websocket or SSH traffic to port 443 to Tunnel Host %s ", host),
                     kYellow)));
  }
  if (failedHosts.empty()) return;
  logger.Infof("%s",
               th.Bold(th.Colored("\nKindly check connectivity and allow HTTPS traffic to below hosts: \n", kYellow)));
  std::string list;
  // A single host is printed alone; several are numbered, as "1. a\n2. b\n".
  if (failedHosts.size() == 1) {
    list = failedHosts.front();
  } else {
    for (size_t i = 0; i < failedHosts.size(); ++i) list += support::Sprintf("%d. %s\n", i + 1, failedHosts[i]);
  }
  logger.Infof("%s", th.Bold(th.Colored(list, kWhite)));
}

}  // namespace quorvex::networkscanner
