// The serve step: the local HTTP API server runs until it fails or the user
// interrupts or terminates the program; then it gets a grace period to stop,
// in which the engines and tools its requests started are ended with their
// process groups.
#include "cmd/serve.h"

#include <thread>

#include "analyzer/analysis/client_logger.h"
#include "cmd/quick_to_stop.h"
#include "discovery/frameworks/frameworks.h"
#include "foundation/downloads/downloader.h"
#include "foundation/featureflags/featureflags.h"
#include "foundation/terminal/terminal_helper.h"
#include "foundation/lumber/logger.h"
#include "foundation/requests/requests.h"
#include "packaging/assetmanager/assetmanager.h"
#include "packaging/projectmanager/projectmanager.h"
#include "support/defer.h"
#include "support/channel.h"
#include "support/format.h"
#include "support/select.h"
#include "support/wait_group.h"

namespace quorvex::cmd {

const support::error ErrGracefulTimeout = support::New("graceful timeout exceeded. brutally killing the application");

support::error runServe(const support::Context& interrupt, cli::Command& cmd, const Args&, const ServeDeps& deps) {
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());

  QVX_TRY_ASSIGN(const config::Config cfg, LoadStepConfig(cmd));
  QVX_TRY_ASSIGN(const std::unique_ptr<lumber::Logger> ownedLogger, NewStepLogger(cfg));
  lumber::Logger& logger = *ownedLogger;

  requests::HTTPRequester requester({.clients = deps.clients});
  projectmanager::projectManager projects =
      projectmanager::NewProjectManager({.cfg = cfg, .logger = logger, .requester = requester});
  analysis::ClientLogger analyzerLogger(logger);
  server::ProjectAnalyzer projectAnalyzer({.logger = analyzerLogger, .clients = deps.clients, .runner = deps.runner});
  // The framework factory and its kit, built once for every request.
  assetmanager::assetManager assets({.cfg = cfg, .logger = logger, .clients = deps.clients});
  downloads::VerifiedDownloader downloader({.clients = deps.clients, .env = cfg.Env});
  frameworks::framework factory({.cfg = cfg,
                                 .logger = logger,
                                 .assetManager = assets,
                                 .clients = deps.clients,
                                 .runner = deps.runner,
                                 .downloader = downloader});
  const terminal::TerminalHelper terminal = terminal::NewTerminalHelper(&logger);
  server::BuiltInEngines builtInEngines({.factory = factory, .terminal = terminal});
  const server::Deps serverDeps{
      .cfg = cfg,
      .logger = logger,
      .clients = deps.clients,
      .requester = requester,
      .projects = deps.projects ? *deps.projects : projects,
      .analyzer = deps.analyzer ? *deps.analyzer : projectAnalyzer,
      .engines = deps.engines ? *deps.engines : builtInEngines,
      .matrixEnabled = featureflags::EnabledFeatures.Has(featureflags::kMatrixFeature),
      .accessLog = deps.accessLog,
      .shutdownLimit = deps.grace,
  };

  auto done = support::MakeChannel<int>(0);
  // Holds one error; the server task never waits on it.
  auto serverErr = support::MakeChannel<support::error>(1);
  support::WaitGroup wg;
  wg.Add(1);
  std::thread serverTask([&] {
    wg.Add(1);
    if (auto err = server::Setup(ctx, wg, serverDeps)) {
      logger.Errorf("Failed to start server: %v", err);
      serverErr->TrySend(err);
    }
    wg.Done();
  });
  std::thread waiter([&] {
    wg.Wait();
    done->Close();
  });
  support::Defer joinOnExit([&] {
    cancel();
    serverTask.join();
    waiter.join();
  });

  support::error result;
  // The server task sends its failure before it counts itself done, so once
  // `done` is closed a failure is already waiting: take it, whichever of the
  // two a late wake-up happens to see first.
  const auto takeFailure = [&](std::optional<int>) { result = serverErr->TryReceive().value_or(nullptr); };
  bool interrupted = false;
  support::Select()
      .Receive(done, takeFailure)
      .Receive(serverErr, [&](std::optional<support::error> err) { result = err.value_or(nullptr); })
      .Done(interrupt, [&] { interrupted = true; })
      .Wait();
  cancel();
  if (!interrupted) return result;

  support::Select()
      .After(deps.grace, [&] { result = ErrGracefulTimeout; })
      .Receive(serverErr, [&](std::optional<support::error> err) { result = err.value_or(nullptr); })
      .Receive(done, takeFailure)
      .Wait();
  // The server's own limit is the same grace period: a server that ran out
  // of it did not stop in time, whichever of the two clocks said so first.
  if (support::Is(result, support::DeadlineExceeded)) result = ErrGracefulTimeout;
  return result;
}

support::error serve(const support::Context& ctx, cli::Command& cmd, const Args& args) {
  const httpclient::StandardClients clients;
  execute::SystemRunner system;
  QuickToStop runner(system);
  return runServe(ctx, cmd, args, {.clients = clients, .runner = runner});
}

}  // namespace quorvex::cmd
