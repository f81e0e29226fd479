// The pipeline's tunnel start-up task. Once the job exists, it decides
// whether the job needs tunnels; it checks tunnels that the job file names
// with the tunnel server, or downloads the tunnel binary and starts the run's
// own instances under one generated name, which it writes into the processed
// job model. The pipeline sends the project only after WaitForTunnels has seen
// every instance ready.
//
// One object serves one run. It owns the task's thread and the supervisor's,
// and joins both when it is destroyed (a report that nobody takes by then is
// dropped).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/core/error_queue.h"
#include "pipeline/core/job_aborter.h"
#include "pipeline/core/tunnel_manager.h"
#include "support/context.h"
#include "support/value.h"
#include "support/wait_group.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"
#include "jobfile/models/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::core {

// Waits for the first of: every tunnel ready (nil), a report on `errors`
// (logged as "ERR::TUN::INT" and returned) or the end of `ctx` (its error).
support::error WaitForTunnels(const support::Context& ctx, lumber::Logger& logger,
                              const std::shared_ptr<ReadyQueue>& ready, const std::shared_ptr<ErrorQueue>& errors);

// The extra command-line arguments of the instances from the job file's
// tunnelOpts.args: texts as they are, booleans as "true"/"false", whole
// numbers in decimal. Any other item, or an args value that is no list, is
// warned about and left out.
std::vector<std::string> getTunnelArgs(const std::map<std::string, support::Value>& tunnelOpts, lumber::Logger& logger);

class TunnelStartup {
 public:
  // What the task borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;  // NoTrackJob
    lumber::Logger& logger;
    const terminal::TerminalHelper& th;
    TunnelManager& tunnels;
    JobAborter& aborter;     // the run's one abort, asked when the tunnels fail
    support::WaitGroup& wg;  // the pipeline's own tasks: the supervisor is one of them
  };
  explicit TunnelStartup(Deps deps);
  ~TunnelStartup();
  TunnelStartup(const TunnelStartup&) = delete;
  TunnelStartup& operator=(const TunnelStartup&) = delete;

  // The check before the job exists: when the job file names tunnels, that
  // the first of them runs. A failure is logged and returned.
  support::error ValidateNamedTunnels(const models::ZentrailYamlConfig& model);

  // Runs the start-up task on a thread of its own and returns at once. The
  // task writes `tunnel` and `tunnelNames` of `model` before it closes
  // `ready`, starts the supervisor or reports, and `model` must not be read
  // before then. `names` is the list the pipeline prepared: the first of
  // tunnelNames, or empty. A failure is reported on `errors` after the
  // run's job was asked to abort; the tunnels are stopped then too, except
  // when they fail once started. The error is a task that could not start:
  // nothing was started then.
  support::error Start(const support::Context& ctx, models::ZentrailYamlConfig& model, std::vector<std::string> names,
                       std::shared_ptr<ErrorQueue> errors, std::shared_ptr<ReadyQueue> ready);

  // Asks the tunnels to stop. From then on the supervisor takes the end of
  // the instances as asked for: it reports nothing and aborts nothing.
  void StopTunnels();

 private:
  void run(const support::Context& ctx, models::ZentrailYamlConfig& model, std::vector<std::string> names,
           const std::shared_ptr<ErrorQueue>& errors, const std::shared_ptr<ReadyQueue>& ready);
  // The tunnels the job file names: checked with the tunnel server.
  void useNamedTunnels(const models::ZentrailYamlConfig& model, const std::vector<std::string>& names,
                       const std::shared_ptr<ErrorQueue>& errors, const std::shared_ptr<ReadyQueue>& ready);
  // The run's own instances: the binary downloaded, then started and
  // watched by the supervisor.
  void startOwnTunnels(const support::Context& ctx, const models::ZentrailYamlConfig& model, int count,
                       const std::shared_ptr<ErrorQueue>& errors, const std::shared_ptr<ReadyQueue>& ready);
  void supervise(const support::Context& ctx, int count, const std::string& name, std::vector<std::string> extraArgs,
                 const std::shared_ptr<ErrorQueue>& errors, const std::shared_ptr<ReadyQueue>& ready);
  // The abort sequence shared by the failing side tasks.
  void abortJob();
  // A failure of the start-up: the job aborted, the tunnels stopped, `err` reported.
  void fail(const std::shared_ptr<ErrorQueue>& errors, support::error err);
  void report(const std::shared_ptr<ErrorQueue>& errors, support::error err);

  Deps deps_;
  support::Context lifetime_;  // ends when the object goes: no report waits beyond it
  support::CancelHandle endLifetime_;
  std::atomic<bool> stopRequested_{false};
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

}  // namespace quorvex::core
