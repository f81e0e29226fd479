/*
 * Sets up the manager's contexts and paths, takes the cross-process file locks, and carries out
 * the stop, which sends a DELETE to each running instance's loopback info port and reads the JSON
 * status it answers. The mutex guards the stop flag, the list of running info ports and the thread
 * list, which both the stop and the launchers fill. The destructor ends all three contexts before
 * it joins those threads, so launchers waiting out their delay and pending stop calls are cut
 * short rather than waited for.
 */
#include "tunnel/tunnelmanager/tunnelmanager.h"

#include <filesystem>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/format.h"
#include "support/start_thread.h"
#include "support/json_codec.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::tunnelmanager {
namespace {

// What an instance answers to the stop call.
struct StopAnswer {
  std::string Status;
};

}  // namespace
}  // namespace quorvex::tunnelmanager

namespace quorvex::support::schema {

template <>
struct RecordSchema<tunnelmanager::StopAnswer> {
  static std::string_view Name() { return "StopAnswer"; }
  static std::span<const FieldDesc> Fields() {
    // Maps the answer's JSON key "status" onto Status, for the decode in stopTunnel.
    static constexpr FieldDesc kFields[] = {JsonField<&tunnelmanager::StopAnswer::Status>("status")};
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::tunnelmanager {

std::string tunnelError::String() const {
  return support::Sprintf("{%v %d}", Err, Index);
}

TunnelManager::TunnelManager(const support::Context& ctx, Deps deps) : deps_(std::move(deps)) {
  std::tie(ctx_, cancel_) = support::WithCancel(ctx);
  // A child of ctx_: ending the manager's context also ends pending launches, while the stop can
  // end the launches alone.
  std::tie(launchCtx_, cancelLaunches_) = support::WithCancel(ctx_);
  // The stop calls outlive the run's context: they are what ends the
  // instances before the manager's own context does.
  std::tie(stopCtx_, cancelStops_) = support::WithCancel(support::Context::Background());
  auto target = deps_.cfg.GetTargetDirectory();
  // On failure targetDir_ stays empty, and BinaryPath then falls back to the current directory.
  if (target.ok()) targetDir_ = *target;
}

TunnelManager::~TunnelManager() {
  cancelLaunches_();
  cancel_();
  cancelStops_();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Swapped out under the lock and joined outside it, because the launcher threads take mu_
    // themselves and would block on a lock held during the join.
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

std::unique_ptr<TunnelManager> NewTunnelManager(const support::Context& ctx, TunnelManager::Deps deps) {
  return std::make_unique<TunnelManager>(ctx, std::move(deps));
}

std::string TunnelManager::BinaryPath() const {
  const std::string name = platform::ExecutableName(kBinaryBaseName);
  // Never a bare name, which would be looked up on the search path.
  return (targetDir_.empty() ? std::string(".") : targetDir_) + "/" + name;
}

std::string TunnelManager::LockPath(std::string_view name) const {
  const std::string folder = deps_.lockFolder.empty() ? platform::SystemTempDir() : deps_.lockFolder;
  return (support::Utf8Path(folder) / support::Utf8Path(name)).string();
}

support::Result<std::optional<platform::FileLock>> TunnelManager::AcquireFileLock(
    const std::string& path, std::chrono::milliseconds timeout) const {
  if (!global::FileLockEnabled) return std::optional<platform::FileLock>();
  auto [ctx, cancel] = support::WithTimeout(ctx_, timeout);
  auto lock = platform::FileLock::Acquire(path, ctx, deps_.lockPollInterval);
  // The context's error takes precedence over the lock's, so a wait that timed out or was
  // cancelled reports that as the cause.
  support::error cause = ctx.Err() ? ctx.Err() : (lock.ok() ? nullptr : lock.err());
  cancel();
  if (!lock.ok()) {
    return support::Wrap(support::Sprintf("failed to acquire lock for binary download: %s.If the problem persists, "
                                          "try deleting the file. Error %s ",
                                          path, cause.Error()),
                         cause);
  }
  return std::optional<platform::FileLock>(std::move(*lock));
}

void TunnelManager::StopTunnelInstances(support::WaitGroup& group) {
  std::vector<int> ports;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A second stop returns at once, so each port is asked at most once.
    if (Called) return;
    Called = true;
    // Setting Called and taking the ports under one lock means each launcher has either registered
    // its port already, so it is asked here, or will see Called and never run.
    ports.swap(TunnelPortsCh);
  }
  // From here on no instance is launched and no instance's end is a failure.
  cancelLaunches_();
  std::vector<int> stopHere;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int port : ports) {
      group.Add(1);
      // The thread holds group by reference, which is why group must outlive these threads.
      auto started = support::StartThread([this, &group, port] {
        stopTunnel(port);
        group.Done();
      });
      if (started.ok()) {
        threads_.push_back(std::move(*started));
      } else {
        // Balances the Add for a thread that never started, so a waiter on group is not left
        // hanging; that port is stopped synchronously below.
        group.Done();
        stopHere.push_back(port);
      }
    }
  }
  // Without a thread of its own, a stop is asked for here, one at a time.
  for (int port : stopHere) stopTunnel(port);
}

void TunnelManager::stopTunnel(int port) {
  httpclient::Request req;
  req.method = "DELETE";
  req.url = support::Sprintf("http://127.0.0.1:%d/api/v1.0/stop", port);
  // Cancelled only by the destructor, so these calls keep running after the run's context has
  // ended.
  req.ctx = stopCtx_;
  auto resp = deps_.clients.RetriableClient(deps_.stopTimeout).Do(req);
  if (!resp.ok()) {
    // An instance that has already gone has nothing left to stop.
    if (support::ToLower(resp.err().Error()).find("connection refused") != std::string::npos) return;
    deps_.logger.ErrorPrettyf(errs::ErrHTTPHost("LocalHost", "http://127.0.0.1", deps_.cfg.Env), resp.err().Error());
    return;
  }
  // Only a 2xx answer says whether the instance stopped.
  if (resp->status < 200 || resp->status > 299) {
    deps_.logger.ErrorPrettyf(errs::ErrTunStp(nullptr),
                              support::Sprintf("the tunnel on port %d answered status %d", port, resp->status));
    return;
  }
  StopAnswer answer;
  if (auto err = support::FromServiceJson(resp->body, answer)) {
    deps_.logger.ErrorPrettyf(errs::ErrJSONDecode(err), support::Sprintf("stop answer of the tunnel on port %d", port));
    return;
  }
  // Case is ignored, so "Success" passes; any other status, an empty one included, is logged as a
  // failed stop.
  if (!support::EqualFold(answer.Status, "success")) {
    deps_.logger.ErrorPrettyf(errs::ErrTunStp(nullptr),
                              support::Sprintf("the tunnel on port %d answered %q", port, answer.Status));
  }
}

}  // namespace quorvex::tunnelmanager
