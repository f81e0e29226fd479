// The `serve` command's local HTTP API: /health and the version-1 routes
// (analysis, engine discovery, test filter, environment scan) for other
// tools on this machine. It listens on 127.0.0.1 only, serves cross-origin
// calls only from loopback origins and those the settings name, refuses a
// Host that is not a loopback name, and tells a caller-supplied URL whether
// it started.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "analyzer/analysis/logger.h"
#include "analyzer/analysis/records.h"
#include "discovery/testdiscoverer/tree.h"
#include "foundation/config/config.h"
#include "foundation/httpclient/client.h"
#include "foundation/lumber/logger.h"
#include "foundation/requests/requests.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "pipeline/core/framework.h"
#include "pipeline/core/project_manager.h"
#include "support/context.h"
#include "support/result.h"
#include "support/wait_group.h"
#include "foundation/execute/fwd.h"
#include "foundation/terminal/fwd.h"
#include "discovery/frameworks/fwd.h"

namespace quorvex::server {

// The project analysis of the analysis route.
class Analyzer {
 public:
  virtual ~Analyzer() = default;
  // Analyses `dir` with `cfg` (its ProjectFilePath names the request's
  // project file). On failure `partial` holds what was found.
  virtual support::Result<analysis::Result> AnalyzePrerequisite(const support::Context& ctx, const config::Config& cfg,
                                                                const std::string& dir, analysis::Result& partial) = 0;
};

// The analyzer of the `analyze` command, with the URL checks of the
// settings' environment.
class ProjectAnalyzer final : public Analyzer {
 public:
  struct Deps {
    analysis::Logger& logger;
    const httpclient::ClientFactory& clients;
    execute::ProgramRunner& runner;
  };
  explicit ProjectAnalyzer(Deps deps) : deps_(deps) {}
  support::Result<analysis::Result> AnalyzePrerequisite(const support::Context& ctx, const config::Config& cfg,
                                                        const std::string& dir, analysis::Result& partial) override;

 private:
  Deps deps_;
};

// The execution engines behind the discovery and environment routes.
class EngineDiscovery {
 public:
  virtual ~EngineDiscovery() = default;
  // The engine builder for the job's framework, set up in `codeDir`, runs
  // its discovery command; the answer is the discovery document.
  virtual support::Result<testdiscoverer::DiscoveryRespV3> DiscoverTests(const support::Context& ctx,
                                                                         models::ZentrailYamlConfig& job,
                                                                         const std::string& codeDir) = 0;
  // The Maven engine's scan of `codeDir` for environment variables and
  // system properties.
  virtual support::Result<testdiscoverer::Env> FindEnv(const support::Context& ctx, const std::string& codeDir) = 0;
};

// Discovery through the framework factory that `serve` lends: the builder it
// picks for the job is set up and gives its discovery command, which the
// engine discoverer runs; the Maven engine scans for variables. Discoveries
// of one project run one after the other, also across processes, each within
// its time limit.
class BuiltInEngines final : public EngineDiscovery {
 public:
  struct Deps {
    frameworks::framework& factory;
    const terminal::TerminalHelper& terminal;  // lent to the builders
    // How long one discovery (the builder's set-up and the engine's run) may
    // hold the project's lock; past it every program it started is ended and
    // the lock goes to the next.
    std::chrono::milliseconds discoveryLimit{std::chrono::hours(1)};
  };
  explicit BuiltInEngines(Deps deps) : deps_(deps) {}

  support::Result<testdiscoverer::DiscoveryRespV3> DiscoverTests(const support::Context& ctx,
                                                                 models::ZentrailYamlConfig& job,
                                                                 const std::string& codeDir) override;
  support::Result<testdiscoverer::Env> FindEnv(const support::Context& ctx, const std::string& codeDir) override;

 private:
  support::Result<testdiscoverer::DiscoveryRespV3> Discover(const support::Context& ctx,
                                                            models::ZentrailYamlConfig& job,
                                                            const std::string& codeDir);
  Deps deps_;
};

struct Deps {
  const config::Config& cfg;  // CliServerPort, CallbackURL, ServeAllowedOrigins, the target directory, Env, User, Key
  lumber::Logger& logger;
  const httpclient::ClientFactory& clients;  // the readiness callback
  requests::Requester& requester;            // the discovery upload
  core::ProjectManager& projects;
  Analyzer& analyzer;
  EngineDiscovery& engines;
  bool matrixEnabled = false;  // the "is_matrix_enabled" feature, for the project step
  std::FILE* accessLog = stdout;
  std::FILE* recoveryLog = stderr;
  // Told once, when the port is taken, where the server listens; the access
  // log keeps standard output to itself, for the callers that read it.
  std::FILE* addressNotice = stderr;
  // Requests in progress get this long to answer once the context ends
  // (their own contexts end with it).
  std::chrono::milliseconds shutdownLimit{std::chrono::seconds(60)};
  // One wait for the bytes of a request (its headers above all).
  std::chrono::milliseconds headerLimit{std::chrono::seconds(10)};
  // How long after its first byte a whole request must have arrived, and the
  // largest body a request may carry (a larger one is refused with 413).
  std::chrono::milliseconds arrivalLimit{std::chrono::seconds(10)};
  size_t maxBodyBytes = size_t{16} << 20;
  // The largest body of an analysis or a discovery: a job file's JSON, whose
  // records take many times its text (they are decoded one at a time).
  size_t jobBodyBytes = size_t{1} << 20;
  // The bodies that filters work on at once, in bytes; a filter costs at most
  // ten times its body until its answer is written, so this bounds what
  // filtering takes.
  size_t filterBytesAtOnce = size_t{64} << 20;
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idleLimit{std::chrono::seconds(5)};
  int readinessTries = 5;
  std::chrono::milliseconds readinessPause{std::chrono::seconds(1)};
  std::chrono::milliseconds callbackTimeout{std::chrono::seconds(60)};
  // Requests served on one connection before it is closed, and the most
  // connections open at once (a connection has a thread only while a request
  // that may wait is served, or while it is open where the system cannot
  // poll many sockets at once).
  size_t keepAliveRequests = 100000;
  size_t maxConnections = 512;
  int listenBacklog = 1024;
};

// "http: Server closed": the server stopped before it was ready.
extern const support::error ErrServerClosed;

// The server could not listen on its address (another program holds the
// port, or the system refuses it); the text is the system's, which names the
// address and why.
struct ListenFailure {
  support::error cause;
  std::string Error() const { return cause.Error(); }
  const support::error& Unwrap() const { return cause; }
};

// Serves the API on 127.0.0.1 and CliServerPort (9000 when empty) until `ctx`
// ends or the server fails, and releases one count of `wg` on every way out.
// A port that cannot be taken returns a ListenFailure after the "not ok"
// callback. Once `ctx` ends, requests waiting their turn are refused and the
// contexts of running ones cancelled, both answered with 503 "the server is
// stopping"; a request still running shutdownLimit later makes the result
// context.DeadlineExceeded (Setup still waits for it to end).
support::error Setup(const support::Context& ctx, support::WaitGroup& wg, const Deps& deps);

}  // namespace quorvex::server
