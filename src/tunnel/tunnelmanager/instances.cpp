// The start of the tunnel instances: ports, the readiness callback, one
// launcher per instance, the readiness phase and the supervision that follows.
#include <atomic>
#include <optional>
#include <random>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/lumber/logger.h"
#include "tunnel/tunnelmanager/free_ports.h"
#include "support/defer.h"
#include "support/format.h"
#include "support/select.h"
#include "support/start_thread.h"
#include "tunnel/tunnelmanager/callback_server.h"
#include "tunnel/tunnelmanager/command_line.h"
#include "tunnel/tunnelmanager/tunnelmanager.h"

namespace quorvex::tunnelmanager {
namespace {

// Room for readiness reports waiting to be counted. Reports beyond what an
// instance count needs change nothing, so a full buffer may drop them.
constexpr size_t kReportBuffer = 256;

// True for a name that stays one file name inside the log folder.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

// What the launchers of one start share with it; they may outlive it.
struct TunnelManager::Launch {
  std::string tunnelName;
  std::vector<std::string> common;
  bool verbose = false;
  std::shared_ptr<support::Channel<tunnelError>> errors;  // room for every instance
  std::shared_ptr<support::Channel<int>> allEnded;        // closed when the last launcher returns
  std::atomic<int> running{0};
};

// What the start watches while the instances come up and run.
struct TunnelManager::Watch {
  std::string tunnelName;
  int count = 0;
  int callbackPort = 0;
  std::shared_ptr<support::Channel<int>> reports;                    // one per readiness callback
  std::shared_ptr<support::Channel<support::error>> serverFailures;  // the callback server's
  std::shared_ptr<Launch> launch;
  int failed = 0;  // instances that ended with an error, readiness and supervision together
};

support::error TunnelManager::StartTunnelInstances(const support::Context& ctx, int count,
                                                   const std::string& tunnelName,
                                                   const std::vector<std::string>& extraArgs,
                                                   const std::shared_ptr<core::ReadyQueue>& ready) {
  QVX_TRY_ASSIGN(const bool claimed, claimStart());
  if (!claimed) return nullptr;
  if (count < 0) count = 0;
  if (!IsPlainName(tunnelName)) return errs::ErrTunStr(support::Errorf("invalid tunnel name %q", tunnelName));
  QVX_TRY_ASSIGN(const std::vector<int> ports, reservePorts(count + 1));
  if (stoppedBeforeStart()) return nullptr;

  Watch watch{.tunnelName = tunnelName,
              .count = count,
              .callbackPort = ports.front(),
              .reports = support::MakeChannel<int>(kReportBuffer),
              .serverFailures = support::MakeChannel<support::error>(1),
              .launch = nullptr};
  // Closed on every way out: no report is taken after the start returns.
  QVX_TRY_ASSIGN(const std::unique_ptr<CallbackServer> callback, startCallbackServer(watch));
  watch.launch = newLaunch(watch, extraArgs);
  QVX_TRY(launchInstances(watch.launch, std::vector<int>(ports.begin() + 1, ports.end())));

  if (auto ended = awaitReadiness(ctx, watch)) return *ended;
  if (ready) ready->Close();
  return superviseInstances(ctx, watch);
}

support::Result<bool> TunnelManager::claimStart() {
  std::lock_guard<std::mutex> lock(mu_);
  if (Called) {
    // The run is already ending: nothing to start and nothing to report.
    deps_.logger.Debugf("Tunnels were stopped before they started");
    return false;
  }
  if (started_) return support::New("tunnel instances were already started");
  started_ = true;
  return true;
}

bool TunnelManager::stoppedBeforeStart() {
  std::lock_guard<std::mutex> lock(mu_);
  if (Called) deps_.logger.Debugf("Tunnels were stopped before they started");
  return Called;
}

support::Result<std::vector<int>> TunnelManager::reservePorts(int count) {
  // Held until the ports are found.
  QVX_TRY_ASSIGN(const auto portLock, AcquireFileLock(LockPath(kPortLockName), deps_.portLockTimeout));
  return GetFreePorts(count, deps_.logger);  // logs a failure as a coded error
}

support::Result<std::unique_ptr<CallbackServer>> TunnelManager::startCallbackServer(const Watch& watch) {
  auto server = CallbackServer::Start(
      watch.callbackPort,
      [&logger = deps_.logger, tunnelName = watch.tunnelName, reports = watch.reports] {
        logger.Debugf("Running new tunnel instance %s", tunnelName);
        reports->TrySend(1);
      },
      watch.serverFailures);
  if (!server.ok()) {
    errs::Err listen = errs::ErrNetListen(server.err());
    listen.Extras = {support::Sprintf("Failed to start api server on port %d", watch.callbackPort)};
    deps_.logger.Errorf("%v", support::error(listen));
    return errs::ErrTunStr(server.err());
  }
  return std::move(*server);
}

std::shared_ptr<TunnelManager::Launch> TunnelManager::newLaunch(const Watch& watch,
                                                                const std::vector<std::string>& extraArgs) const {
  auto launch = std::make_shared<Launch>();
  launch->tunnelName = watch.tunnelName;
  launch->common = CommonArgs({.user = deps_.cfg.User,
                               .key = deps_.cfg.Key,
                               .callbackPort = watch.callbackPort,
                               .tunnelEnv = TunnelEnv(deps_.cfg.Env),
                               .tunnelName = watch.tunnelName,
                               .count = watch.count,
                               .extraArgs = extraArgs});
  launch->verbose = EnableVerbose(extraArgs);
  launch->errors = support::MakeChannel<tunnelError>(static_cast<size_t>(watch.count));
  launch->allEnded = support::MakeChannel<int>(0);
  launch->running = watch.count;
  if (watch.count == 0) launch->allEnded->Close();
  return launch;
}

support::error TunnelManager::launchInstances(const std::shared_ptr<Launch>& launch,
                                              const std::vector<int>& infoPorts) {
  std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> spread(1, 5);
  std::lock_guard<std::mutex> lock(mu_);
  const int count = static_cast<int>(infoPorts.size());
  for (int i = 1; i <= count; ++i) {
    const auto delay = i == 1 ? std::chrono::milliseconds(0) : deps_.launchStagger * (i * spread(random));
    auto started = support::StartThread(
        [this, launch, i, port = infoPorts[i - 1], delay] { runInstance(launch, i, port, delay); });
    if (!started.ok()) {
      // The instances never launched count as ended; those launched are
      // stopped with the rest when the run ends.
      const int notLaunched = count - i + 1;
      if (launch->running.fetch_sub(notLaunched) == notLaunched) launch->allEnded->Close();
      return support::Errorf("tunnel instance #%d cannot start: %w", i, started.err());
    }
    threads_.push_back(std::move(*started));
  }
  return nullptr;
}

support::error TunnelManager::callbackServerFailed(const Watch& watch, const support::error& err) const {
  errs::Err serve = errs::ErrHTTPServe(err.Error());
  serve.Extras = {support::Sprintf("Unable to start http callback server at port %d", watch.callbackPort)};
  deps_.logger.Errorf("%v", support::error(serve));
  return err;
}

std::optional<support::error> TunnelManager::awaitReadiness(const support::Context& ctx, Watch& watch) {
  // Every instance reports once (any of them may report for another), before
  // the time is up and before half of them have failed.
  const auto deadline = std::chrono::steady_clock::now() + deps_.readinessTimeout;
  int reported = 0;
  for (;;) {
    std::optional<support::error> result;
    bool isReady = false;
    const auto left = deadline - std::chrono::steady_clock::now();
    support::Select()
        .Receive(watch.serverFailures,
                 [&](std::optional<support::error> err) { result = callbackServerFailed(watch, *err); })
        .After(left, [&] { result = support::New(std::string(kReadinessTimeoutText)); })
        .Receive(watch.launch->errors,
                 [&](std::optional<tunnelError> failure) {
                   if (launchCtx_.Done()) return;
                   deps_.logger.Debugf("Tunnel %s #%d errored out", watch.tunnelName, failure->Index);
                   if (++watch.failed >= watch.count / 2) result = support::New(std::string(kStartFailedText));
                 })
        .Receive(watch.reports,
                 [&](std::optional<int>) {
                   if (++reported == watch.count) isReady = true;
                 })
        .Done(launchCtx_, [&] { result = nullptr; })
        .Done(ctx, [&] { result = ctx.Err(); })
        .Wait();
    // Once the instances were asked to stop, their ends are no failures.
    if (launchCtx_.Done()) return support::error(nullptr);
    if (result) return result;
    if (isReady) return std::nullopt;
  }
}

support::error TunnelManager::superviseInstances(const support::Context& ctx, Watch& watch) {
  // Until the run's context ends or every instance has ended. The failures
  // before readiness still count towards all of them failing.
  Launch& launch = *watch.launch;
  for (;;) {
    std::optional<support::error> result;
    auto afterReadiness = [&](const tunnelError& failure) {
      if (launchCtx_.Done() || result) return;
      deps_.logger.Debugf("Tunnel %s #%d errored out", watch.tunnelName, failure.Index);
      ++watch.failed;
      deps_.logger.Errorf("%v", support::error(errs::ErrTnlInt(support::Errorf("Tunnel error: %v", failure.String()))));
      if (watch.failed >= watch.count) result = support::New(std::string(kStartFailedText));
    };
    support::Select()
        .Receive(watch.serverFailures,
                 [&](std::optional<support::error> err) { result = callbackServerFailed(watch, *err); })
        .Done(ctx, [&] { result = nullptr; })
        .Receive(launch.allEnded,
                 [&](std::optional<int>) {
                   // An instance reports its failure before it counts as
                   // ended, so the last failures are already waiting here.
                   while (auto failure = launch.errors->TryReceive()) afterReadiness(*failure);
                   if (result) return;
                   deps_.logger.Debugf("All tunnels closed successfully");
                   result = nullptr;
                 })
        .Receive(launch.errors, [&](std::optional<tunnelError> failure) { afterReadiness(*failure); })
        .Done(launchCtx_, [&] { result = nullptr; })
        .Wait();
    if (launchCtx_.Done()) return nullptr;
    if (result) return *result;
  }
}

void TunnelManager::runInstance(const std::shared_ptr<Launch>& launch, int index, int infoPort,
                                std::chrono::milliseconds delay) {
  support::Defer end([&launch = *launch] {
    if (--launch.running == 0) launch.allEnded->Close();
  });
  if (delay.count() > 0 && launchCtx_.WaitFor(delay)) return;
  {
    // Registered before it runs, so the stop either asks it or keeps it from
    // starting.
    std::lock_guard<std::mutex> lock(mu_);
    if (Called) return;
    TunnelPortsCh.push_back(infoPort);
  }

  lumber::Logger& logger = deps_.logger;
  const std::vector<std::string> args =
      InstanceArgs(launch->common, infoPort, InstanceLogFile(targetDir_, launch->tunnelName, index));
  logger.Debugf("Creating tunnel instance %s #%d, with params %v", launch->tunnelName, index, MaskKey(args));

  // A tunnel left running after the client is gone would keep the account's
  // tunnel open with no one to close it.
  const support::error err = deps_.runner
                                 .Run(ctx_, {.command = execute::Program{.path = BinaryPath(), .args = args},
                                             .dir = targetDir_,
                                             .killGrace = deps_.killGrace,
                                             .capture = false,
                                             .echoOut = launch->verbose ? stdout : nullptr,
                                             .echoErr = launch->verbose ? stderr : nullptr,
                                             .dieWithParent = true})
                                 .error;
  {
    // Once the instance has gone its port is free, and whatever listens
    // there by the time of the stop is another program's: it is not asked.
    std::lock_guard<std::mutex> lock(mu_);
    std::erase(TunnelPortsCh, infoPort);
  }
  // An instance ended by the stop or by the end of the manager's context is
  // no failure.
  if (!err || ctx_.Done() || launchCtx_.Done()) return;
  logger.Errorf(
      "%v",
      support::error(errs::ErrTnlInt(support::Errorf("Tunnel %s #%d , errored: %v", launch->tunnelName, index, err))));
  launch->errors->TrySend(tunnelError{err, index});
}

}  // namespace quorvex::tunnelmanager
