// The tunnel manager: keeps the tunnel binary current in the target
// directory, starts its instances for a run, waits until each has reported
// that it is connected, watches them while the job runs and asks each to stop
// when the run ends. It also checks with the tunnel server that tunnels the
// user runs elsewhere are up.
//
// One manager serves one run: at most one start, then one stop. It owns every
// thread it starts (instance launchers, stop requests) and, when it is
// destroyed, ends the instances that still run and joins those threads.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/httpclient/client.h"
#include "pipeline/core/tunnel_manager.h"
#include "platform/file_lock.h"
#include "support/context.h"
#include "support/result.h"
#include "foundation/execute/fwd.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/requests/fwd.h"

namespace quorvex::tunnelmanager {

class CallbackServer;

// The tunnel binary in the target directory ("QZ", "QZ.exe" on Windows), and
// the locks in the system's temporary folder that serialise its download and
// the search for free ports between clients on one machine.
inline constexpr std::string_view kBinaryBaseName = "QZ";
inline constexpr std::string_view kDownloadLockName = "QZ.lock";
inline constexpr std::string_view kPortLockName = "freeport.lock";

// The plain errors of a start.
inline constexpr std::string_view kReadinessTimeoutText = "timeout while waiting for tunnels to start";
inline constexpr std::string_view kStartFailedText = "failed to start tunnel instances";

// What an instance's watcher reports when the instance's process ended with
// an error.
struct tunnelError {
  support::error Err;
  int Index = 0;  // 1 to the count
  // "{<error> <index>}"
  std::string String() const;
};

class TunnelManager final : public core::TunnelManager {
 public:
  // What the manager borrows, and its waits; the borrowed parts must outlive
  // it. The waits default to the product's values.
  struct Deps {
    const config::Config& cfg;  // User, Key, Env, TargetDirectory
    lumber::Logger& logger;
    requests::Requester& requester;            // the running-tunnels query
    const httpclient::ClientFactory& clients;  // the download, the version check, the stop calls
    execute::ProgramRunner& runner;            // the tunnel binary: its version and its instances
    std::string lockFolder = {};               // where the lock files live; empty: the system's temporary folder
    std::chrono::milliseconds readinessTimeout{std::chrono::seconds(300)};
    std::chrono::milliseconds downloadLockTimeout{std::chrono::seconds(300)};
    std::chrono::milliseconds portLockTimeout{std::chrono::seconds(120)};
    std::chrono::milliseconds lockPollInterval{std::chrono::milliseconds(100)};
    std::chrono::milliseconds transferTimeout{std::chrono::seconds(300)};  // per attempt: download, version check
    std::chrono::milliseconds stopTimeout{std::chrono::seconds(60)};       // per attempt of a stop call
    // Instance i (from 1) starts (i × r) of these after the first, r drawn
    // from 1 to 5 for each instance.
    std::chrono::milliseconds launchStagger{std::chrono::seconds(1)};
    std::chrono::milliseconds killGrace{std::chrono::seconds(2)};  // between the ask to end and the kill
  };

  // `ctx` is the manager's own: the instances and the lock waits are bound to
  // it, so its end ends every instance that still runs.
  TunnelManager(const support::Context& ctx, Deps deps);
  ~TunnelManager() override;
  TunnelManager(const TunnelManager&) = delete;
  TunnelManager& operator=(const TunnelManager&) = delete;

  // Downloads the binary unless it is present and current. The download is
  // refused unless the answer is 200 and the file matches the digest
  // published beside it; a refused or failed download leaves the binary on
  // disk as it was. With the file-lock feature on, the download holds the
  // download lock. Errors: the lock error, ERR:HTTP:LINK (no answer),
  // ERR::HTTP::RESP (another status), ERR::TUN::VRF (digest), ERR::OS::CRT_FILe,
  // ERR::IO::CPY.
  support::error DownloadBinary(const support::Context& ctx) override;

  // The instances run the binary with an argument list, in the target
  // directory, bound to the manager's context (not to `ctx`). Besides the
  // failures of the interface: the port lock's error (with the file-lock
  // feature on), the free-port search's, ERR::TUN::STR when the callback
  // cannot listen, and the error of `ctx` when it ends before readiness. A
  // start after the stop starts nothing and returns nil; a second start is
  // refused.
  support::error StartTunnelInstances(const support::Context& ctx, int count, const std::string& tunnelName,
                                      const std::vector<std::string>& extraArgs,
                                      const std::shared_ptr<core::ReadyQueue>& ready) override;

  // Asks every instance still running to stop; one that has ended is not
  // asked, as its port may be another program's by now. The stop calls run
  // on threads of the manager, each marking `group` done when it ends;
  // `group` must outlive them, so wait for it, or destroy the manager (which
  // ends and joins them), before `group` goes.
  void StopTunnelInstances(support::WaitGroup& group) override;

  // Errors: ERR::HTTP::NTFND (no request can be made), ERR:HTTP:HOST (no
  // answer), ERR::IO::READ, ERR::JSON::UN_MAR (no JSON), ERR::TUN::RUN (a
  // name not running; a null answer means that none runs), ERR::TUN::RESP (the
  // server answered with a message, with any other value than a list, or with
  // an element that has no text tunnel_name).
  support::error ValidateTunnelNames(const std::vector<std::string>& names,
                                     const models::ZentrailYamlConfig& jobModel) override;

  // The download URL of the binary for the environment and this platform, or
  // an empty text after logging why there is none.
  std::string GetDownloadLink() const;

  // The cross-process lock on `path`, waited for up to `timeout` on the
  // manager's context. Nothing (and no error) when the file-lock feature is
  // off.
  support::Result<std::optional<platform::FileLock>> AcquireFileLock(const std::string& path,
                                                                     std::chrono::milliseconds timeout) const;

  // The binary's path in the target directory.
  std::string BinaryPath() const;

 private:
  struct Launch;
  struct Watch;

  // The steps of StartTunnelInstances.
  // Claims the one start: false when the stop has already run (nothing to
  // start), an error when a start has begun before.
  support::Result<bool> claimStart();
  // True, after logging it, when the stop ran while the ports were sought.
  bool stoppedBeforeStart();
  // `count` free loopback ports, found under the port lock.
  support::Result<std::vector<int>> reservePorts(int count);
  // The server that the instances call when they are connected.
  support::Result<std::unique_ptr<CallbackServer>> startCallbackServer(const Watch& watch);
  std::shared_ptr<Launch> newLaunch(const Watch& watch, const std::vector<std::string>& extraArgs) const;
  // One launcher thread per info port, each started a staggered while after the first.
  // Starts a launcher per instance; one that cannot start is the error, and
  // the instances not launched count as ended.
  support::error launchInstances(const std::shared_ptr<Launch>& launch, const std::vector<int>& infoPorts);
  // Nothing once every instance has reported; else what the start returns.
  std::optional<support::error> awaitReadiness(const support::Context& ctx, Watch& watch);
  // Watches the ready instances until the run ends or they all have ended.
  support::error superviseInstances(const support::Context& ctx, Watch& watch);
  // Logs the callback server's failure to serve and returns it.
  support::error callbackServerFailed(const Watch& watch, const support::error& err) const;

  // True when the binary must be downloaded again.
  bool isUpdateRequired(const std::string& binaryPath);
  // Asks the instance on `port` to stop; failures are only logged.
  void stopTunnel(int port);
  // Runs instance `index` after `delay` and reports how it ended.
  void runInstance(const std::shared_ptr<Launch>& launch, int index, int infoPort, std::chrono::milliseconds delay);
  std::string LockPath(std::string_view name) const;

  Deps deps_;
  support::Context ctx_;  // the manager's own, a child of the one given
  support::CancelHandle cancel_;
  // Ends pending launches once the stop has run.
  support::Context launchCtx_;
  support::CancelHandle cancelLaunches_;
  // The stop calls' own, ended only when the manager goes.
  support::Context stopCtx_;
  support::CancelHandle cancelStops_;
  std::string targetDir_;

  std::mutex mu_;
  bool Called = false;                // the stop has run
  bool started_ = false;              // a start has begun
  std::vector<int> TunnelPortsCh;     // the info ports of the instances running now, until the stop takes them
  std::vector<std::thread> threads_;  // launchers and stop requests, joined at destruction
};

// The manager for one run.
std::unique_ptr<TunnelManager> NewTunnelManager(const support::Context& ctx, TunnelManager::Deps deps);

}  // namespace quorvex::tunnelmanager
