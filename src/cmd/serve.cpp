// The serve step: the local HTTP API server runs until it fails or the user
// interrupts or terminates the program; then it gets a grace period to stop,
// in which the engines and tools its requests started are ended with their
// process groups.
#include "cmd/serve.h"

#include <optional>
#include <thread>
#include <tuple>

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
#include "support/channel.h"
#include "support/format.h"
#include "support/select.h"
#include "support/start_thread.h"
#include "support/wait_group.h"

namespace quorvex::cmd {

const support::error ErrGracefulTimeout = support::New("graceful timeout exceeded. brutally killing the application");

namespace {

// What the server's requests use, built once for every request, each after
// the ones it borrows.
struct ServeKit {
  ServeKit(const config::Config& cfg, lumber::Logger& logger, const ServeDeps& deps)
      : requester({.clients = deps.clients}),
        projects(projectmanager::NewProjectManager({.cfg = cfg, .logger = logger, .requester = requester})),
        analyzerLogger(logger),
        projectAnalyzer({.logger = analyzerLogger, .clients = deps.clients, .runner = deps.runner}),
        assets({.cfg = cfg, .logger = logger, .clients = deps.clients}),
        downloader({.clients = deps.clients, .env = cfg.Env}),
        factory({.cfg = cfg,
                 .logger = logger,
                 .assetManager = assets,
                 .clients = deps.clients,
                 .runner = deps.runner,
                 .downloader = downloader}),
        terminal(terminal::NewTerminalHelper(&logger)),
        builtInEngines({.factory = factory, .terminal = terminal}) {}
  ServeKit(const ServeKit&) = delete;
  ServeKit& operator=(const ServeKit&) = delete;

  requests::HTTPRequester requester;
  projectmanager::projectManager projects;
  analysis::ClientLogger analyzerLogger;
  server::ProjectAnalyzer projectAnalyzer;
  assetmanager::assetManager assets;
  downloads::VerifiedDownloader downloader;
  frameworks::framework factory;
  const terminal::TerminalHelper terminal;
  server::BuiltInEngines builtInEngines;
};

// The server's collaborators: those a test handed in, else the kit's.
server::Deps ServerDeps(const config::Config& cfg, lumber::Logger& logger, const ServeDeps& deps, ServeKit& kit) {
  return server::Deps{
      .cfg = cfg,
      .logger = logger,
      .clients = deps.clients,
      .requester = kit.requester,
      .projects = deps.projects ? *deps.projects : kit.projects,
      .analyzer = deps.analyzer ? *deps.analyzer : kit.projectAnalyzer,
      .engines = deps.engines ? *deps.engines : kit.builtInEngines,
      .matrixEnabled = featureflags::EnabledFeatures.Has(featureflags::kMatrixFeature),
      .accessLog = deps.accessLog,
      .shutdownLimit = deps.grace,
  };
}

// The server, serving on a task of its own under a context of its own until
// it fails or is stopped; ended and joined when this goes.
class ServerTask {
 public:
  ServerTask(const server::Deps& deps, lumber::Logger& logger) : deps_(deps), logger_(logger) {
    std::tie(ctx_, cancel_) = support::WithCancel(support::Context::Background());
  }
  ~ServerTask() {
    cancel_();
    if (serving_.joinable()) serving_.join();
    if (waiter_.joinable()) waiter_.join();
  }

  // Starts the server and what tells of its end; a thread that cannot start
  // is the step's failure, the server (if it began) stopped.
  support::error Start() {
    wg_.Add(1);
    auto serving = support::StartThread([this] { Serve(); });
    if (!serving.ok()) {
      wg_.Done();
      return support::Errorf("the server cannot start: %w", serving.err());
    }
    serving_ = std::move(*serving);
    auto waiter = support::StartThread([this] {
      wg_.Wait();
      done_->Close();
    });
    if (!waiter.ok()) return support::Errorf("the server cannot start: %w", waiter.err());
    waiter_ = std::move(*waiter);
    return nullptr;
  }
  ServerTask(const ServerTask&) = delete;
  ServerTask& operator=(const ServerTask&) = delete;

  // What the server ended with, or nothing once `interrupt` ended first.
  std::optional<support::error> AwaitEnd(const support::Context& interrupt) {
    std::optional<support::error> result;
    support::Select()
        .Receive(done_, [&](std::optional<int>) { result = TakeFailure(); })
        .Receive(failure_, [&](std::optional<support::error> err) { result = err.value_or(nullptr); })
        .Done(interrupt, [] {})
        .Wait();
    cancel_();
    return result;
  }

  // Stops the server and gives it `grace` to end.
  support::error AwaitStop(std::chrono::milliseconds grace) {
    cancel_();
    support::error result;
    support::Select()
        .After(grace, [&] { result = ErrGracefulTimeout; })
        .Receive(failure_, [&](std::optional<support::error> err) { result = err.value_or(nullptr); })
        .Receive(done_, [&](std::optional<int>) { result = TakeFailure(); })
        .Wait();
    // The server's own limit is the same grace period: a server that ran out
    // of it did not stop in time, whichever of the two clocks said so first.
    if (support::Is(result, support::DeadlineExceeded)) result = ErrGracefulTimeout;
    return result;
  }

 private:
  void Serve() {
    wg_.Add(1);
    if (auto err = server::Setup(ctx_, wg_, deps_)) {
      // The step ends with this failure and shows it then.
      lumber::RecordsOnly(logger_).Errorf("Failed to start server: %v", err);
      failure_->TrySend(err);
    }
    wg_.Done();
  }

  // The server task sends its failure before it counts itself done, so once
  // `done_` is closed a failure is already waiting: take it, whichever of the
  // two a late wake-up happens to see first.
  support::error TakeFailure() { return failure_->TryReceive().value_or(nullptr); }

  const server::Deps deps_;
  lumber::Logger& logger_;
  support::Context ctx_;
  decltype(support::WithCancel(support::Context()).second) cancel_;  // cancels ctx_
  std::shared_ptr<support::Channel<int>> done_ = support::MakeChannel<int>(0);
  // Holds one error; the server task never waits on it.
  std::shared_ptr<support::Channel<support::error>> failure_ = support::MakeChannel<support::error>(1);
  support::WaitGroup wg_;
  std::thread serving_;
  std::thread waiter_;
};

// A server that could not listen says which address it wanted and how to
// move it: the port is a flag that --help does not list.
support::error ServeFailure(support::error err) {
  if (!support::As<server::ListenFailure>(err)) return err;
  return support::Wrap(
      support::Sprintf("Failed to start server: %s; --cli-server-port gives the server another port", err.Error()),
      err);
}

}  // namespace

support::error runServe(const support::Context& interrupt, cli::Command& cmd, const Args&, const ServeDeps& deps) {
  QVX_TRY_ASSIGN(const config::Config cfg, LoadStepConfig(cmd));
  QVX_TRY_ASSIGN(const std::unique_ptr<lumber::Logger> ownedLogger, NewStepLogger(cfg));
  lumber::Logger& logger = *ownedLogger;
  ServeKit kit(cfg, logger, deps);
  ServerTask server(ServerDeps(cfg, logger, deps, kit), logger);
  QVX_TRY(server.Start());
  if (std::optional<support::error> ended = server.AwaitEnd(interrupt)) return ServeFailure(*ended);
  return server.AwaitStop(deps.grace);
}

support::error serve(const support::Context& ctx, cli::Command& cmd, const Args& args) {
  const httpclient::StandardClients clients;
  execute::SystemRunner system;
  QuickToStop runner(system);
  return runServe(ctx, cmd, args, {.clients = clients, .runner = runner});
}

}  // namespace quorvex::cmd
