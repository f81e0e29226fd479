/*
 * Starts the tunnels a job asks for on background threads and reports the outcome through two
 * queues: closing the ready queue means the tunnels are usable, while the error queue carries a
 * failure. run either validates the job's named tunnels or downloads the tunnel binary and
 * supervises tunnel instances of its own; a failure aborts the job, stops the tunnels and is
 * reported. WaitForTunnels is the waiting side, ending on ready, an error, or the end of its
 * context. The started threads are kept in threads_ under mu_ and are joined by the destructor
 * once lifetime_, which also bounds every error send, has ended.
 */
#include "pipeline/core/pipeline_tunnel_startup.h"

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/defer.h"
#include "support/select.h"
#include "support/start_thread.h"

namespace quorvex::core {

support::error WaitForTunnels(const support::Context& ctx, lumber::Logger& logger,
                              const std::shared_ptr<ReadyQueue>& ready, const std::shared_ptr<ErrorQueue>& errors) {
  support::error result;
  support::Select()
      .Receive(ready, [](std::optional<TunnelsReady>) {})
      .Receive(errors,
               [&](std::optional<support::error> reported) {
                 // Either a value on ready or its closing leaves result empty, which means
                 // success. A closed error queue with no value still counts as a failure.
                 result = reported ? *reported : support::New("the tunnel report queue was closed");
                 logger.Errorf("%v", support::error(errs::ErrTnlInt(result)));
               })
      .Done(ctx, [&] { result = ctx.Err(); })
      .Wait();
  return result;
}

std::vector<std::string> getTunnelArgs(const std::map<std::string, support::Value>& tunnelOpts,
                                       lumber::Logger& logger) {
  std::vector<std::string> out;
  auto it = tunnelOpts.find("args");
  // Missing or null args mean no extra arguments.
  if (it == tunnelOpts.end() || it->second.IsNull()) return out;
  const support::Value& args = it->second;
  if (!args.IsList()) {
    // Only a list can hold arguments; the run goes on without them.
    logger.Warnf("Invalid tunnel args: %v. Ignoring this", args);
    return out;
  }
  // Strings pass as they are, booleans become "true" or "false" and integers their decimal text;
  // any other item is warned about and skipped, so ["--x", true, 3, []] gives {"--x", "true",
  // "3"}.
  for (const auto& item : args.AsList()) {
    if (item.IsString()) {
      out.push_back(item.AsString());
    } else if (item.IsBool()) {
      out.emplace_back(item.AsBool() ? "true" : "false");
    } else if (item.IsInt()) {
      out.push_back(std::to_string(item.AsInt()));
    } else {
      logger.Warnf("Invalid tunnel args: %v. Ignoring this", args);
    }
  }
  return out;
}

TunnelStartup::TunnelStartup(Deps deps) : deps_(deps) {
  // lifetime_ does not depend on the run's context; only the destructor ends it.
  std::tie(lifetime_, endLifetime_) = support::WithCancel(support::Context::Background());
}

TunnelStartup::~TunnelStartup() {
  // Ending lifetime_ first lets threads that are blocked sending a report give up, so the joins
  // below can finish. The joins happen outside the lock, which startOwnTunnels also takes from a
  // started thread.
  endLifetime_();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

support::error TunnelStartup::ValidateNamedTunnels(const models::ZentrailYamlConfig& model) {
  if (model.TunnelNames.empty()) return nullptr;
  // Only the first name is checked here; useNamedTunnels later checks all the names.
  if (auto err = deps_.tunnels.ValidateTunnelNames({model.TunnelNames.front()}, model)) {
    deps_.logger.ErrorPrettyf(err, "Error validating tunnel data");
    return err;
  }
  return nullptr;
}

support::error TunnelStartup::Start(const support::Context& ctx, models::ZentrailYamlConfig& model,
                                    std::vector<std::string> names, std::shared_ptr<ErrorQueue> errors,
                                    std::shared_ptr<ReadyQueue> ready) {
  std::lock_guard<std::mutex> lock(mu_);
  auto started =
      support::StartThread([this, ctx, &model, names = std::move(names), errors = std::move(errors),
                            ready = std::move(ready)]() mutable { run(ctx, model, std::move(names), errors, ready); });
  if (!started.ok()) return support::Errorf("the tunnels' start-up cannot start: %w", started.err());
  threads_.push_back(std::move(*started));
  return nullptr;
}

void TunnelStartup::run(const support::Context& ctx, models::ZentrailYamlConfig& model, std::vector<std::string> names,
                        const std::shared_ptr<ErrorQueue>& errors, const std::shared_ptr<ReadyQueue>& ready) {
  lumber::Logger& logger = deps_.logger;
  const terminal::TerminalHelper& th = deps_.th;
  // A reference that stays text is no request for a tunnel.
  const bool wanted = (model.Tunnel.Type == "bool" && model.Tunnel.GetBoolValue()) || !model.TunnelNames.empty();
  if (!wanted) {
    ready->Close();
    return;
  }
  logger.Infof("%s", th.Colored(th.Bold(th.Colored("Tunnel: ON", terminal::kBlack)), terminal::kBgHiGreen));
  // A run without job tracking cannot use tunnels, so this case is reported as an error.
  if (deps_.cfg.NoTrackJob) {
    logger.Errorf("%s", errs::ErrTunnelNoTrack.Error());
    StopTunnels();
    report(errors, errs::ErrTunnelNoTrack);
    return;
  }
  if (names.empty()) names = model.GetTunnelNames();
  // The count is taken before the tunnel value is set to false below.
  const int count = model.GetTunnelCount(model.GetTestsPerTunnel());
  // The service must not start a tunnel of its own for this job.
  model.Tunnel.SetValue(false);
  // Tunnel names written in the job mean using those existing tunnels. Otherwise the names, which
  // default to the model's own, become TunnelNames and tunnels of this run's own are started.
  if (!model.TunnelNames.empty()) {
    useNamedTunnels(model, names, errors, ready);
    return;
  }
  model.TunnelNames = names;
  startOwnTunnels(ctx, model, count, errors, ready);
}

void TunnelStartup::useNamedTunnels(const models::ZentrailYamlConfig& model, const std::vector<std::string>& names,
                                    const std::shared_ptr<ErrorQueue>& errors,
                                    const std::shared_ptr<ReadyQueue>& ready) {
  if (auto err = deps_.tunnels.ValidateTunnelNames(names, model)) {
    deps_.logger.ErrorPrettyf(err, "Error validating tunnel data");
    fail(errors, err);
    return;
  }
  ready->Close();
}

void TunnelStartup::startOwnTunnels(const support::Context& ctx, const models::ZentrailYamlConfig& model, int count,
                                    const std::shared_ptr<ErrorQueue>& errors,
                                    const std::shared_ptr<ReadyQueue>& ready) {
  lumber::Logger& logger = deps_.logger;
  logger.Infof("Starting %d tunnels instances", count);
  if (auto err = deps_.tunnels.DownloadBinary(ctx)) {
    // A busy binary file gets an extra hint logged ahead of the general error.
    if (errs::ErrTextFileBusy(err)) {
      logger.ErrorPrettyf(err, "Tunnel binary is already running. Please stop it first");
    }
    logger.ErrorPrettyf(err, "Unable to download tunnel binary");
    fail(errors, err);
    return;
  }
  std::vector<std::string> extraArgs = getTunnelArgs(model.TunnelOpts, logger);
  support::error supervisor;
  // Counted before the thread starts, and undone by hand when it fails to start, because
  // supervise's Defer then never runs.
  deps_.wg.Add(1);
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto started = support::StartThread(
        [this, ctx, count, name = model.TunnelNames.front(), extraArgs = std::move(extraArgs), errors,
         ready]() mutable { supervise(ctx, count, name, std::move(extraArgs), errors, ready); });
    if (started.ok()) threads_.push_back(std::move(*started));
    supervisor = started.err();
  }
  if (supervisor) {
    deps_.wg.Done();
    fail(errors, support::Errorf("the tunnels' supervisor cannot start: %w", supervisor));
    return;
  }
  logger.Debugf("Waiting for tunnels to start");
  // Logged once the supervisor thread has started, without waiting for the instances themselves.
  logger.Infof("Tunnel started successfully");
}

void TunnelStartup::supervise(const support::Context& ctx, int count, const std::string& name,
                              std::vector<std::string> extraArgs, const std::shared_ptr<ErrorQueue>& errors,
                              const std::shared_ptr<ReadyQueue>& ready) {
  support::Defer done([this] { deps_.wg.Done(); });
  support::error err = deps_.tunnels.StartTunnelInstances(ctx, count, name, extraArgs, ready);
  // A run that is ending, or that stopped the tunnels itself, has nothing to
  // hear about them.
  if (!err || ctx.Done() || stopRequested_.load()) return;
  abortJob();
  report(errors, err);
}

void TunnelStartup::abortJob() {
  deps_.logger.Debugf("Aborting job!");
  deps_.aborter.AbortJob();
}

void TunnelStartup::fail(const std::shared_ptr<ErrorQueue>& errors, support::error err) {
  abortJob();
  StopTunnels();
  report(errors, std::move(err));
}

void TunnelStartup::report(const std::shared_ptr<ErrorQueue>& errors, support::error err) {
  // Bounded by lifetime_ rather than the run's context, so a report can still be delivered while
  // the run ends; it gives up only on destruction.
  errors->Send(std::move(err), lifetime_);
}

void TunnelStartup::StopTunnels() {
  // The flag is set before stopping, so supervise does not abort the job when StartTunnelInstances
  // returns because of this stop.
  stopRequested_.store(true);
  deps_.tunnels.StopTunnelInstances(deps_.wg);
}

}  // namespace quorvex::core
