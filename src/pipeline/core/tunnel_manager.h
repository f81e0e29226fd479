// The tunnel processes as the pipeline holds them: the tunnel binary kept
// current in the target directory, the instances that carry the remote
// machines' traffic into the user's network while the job runs, their stop at
// the end of the run, and the check of tunnels that the user runs elsewhere.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/channel.h"
#include "support/context.h"
#include "support/error.h"
#include "support/wait_group.h"
#include "jobfile/models/fwd.h"

namespace quorvex::core {

// Nothing is ever sent on the ready queue: it is closed, once, when every
// tunnel instance has reported that it is connected.
struct TunnelsReady {};
using ReadyQueue = support::Channel<TunnelsReady>;

class TunnelManager {
 public:
  virtual ~TunnelManager() = default;

  // Makes sure the tunnel binary in the target directory is present and
  // current, downloading it when it is not. An error whose text contains
  // "text file busy" means that a running instance holds the binary.
  virtual support::error DownloadBinary(const support::Context& ctx) = 0;

  // Starts `count` instances of the tunnel binary under `tunnelName`, with
  // `extraArgs` (each split at blanks) added to their command line, closes
  // `ready` once all of them have reported ready and then blocks until `ctx`
  // ends or every instance has ended (no error). Fails when readiness does not
  // come in time, when half of the instances fail before it or all of them
  // after it, or when the readiness callback cannot be served. Once the
  // instances have been asked to stop, nothing is reported as a failure.
  virtual support::error StartTunnelInstances(const support::Context& ctx, int count, const std::string& tunnelName,
                                              const std::vector<std::string>& extraArgs,
                                              const std::shared_ptr<ReadyQueue>& ready) = 0;

  // Asks every instance of the start to stop, each in a task counted on
  // `group`, and returns at once. Only the first call acts.
  virtual void StopTunnelInstances(support::WaitGroup& group) = 0;

  // Checks with the tunnel server, under the job file's account, that a
  // tunnel of every name runs; "ERR::TUN::RUN" names the first that does not.
  virtual support::error ValidateTunnelNames(const std::vector<std::string>& names,
                                             const models::ZentrailYamlConfig& jobModel) = 0;
};

}  // namespace quorvex::core
