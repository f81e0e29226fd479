// The serve step (declared with the other steps) with the collaborators
// that a test hands in.
#pragma once

#include <chrono>
#include <cstdio>

#include "cmd/steps.h"
#include "foundation/execute/runner.h"
#include "foundation/httpclient/client.h"
#include "pipeline/core/project_manager.h"
#include "tunnel/server/server.h"

namespace quorvex::cmd {

struct ServeDeps {
  const httpclient::ClientFactory& clients;
  execute::ProgramRunner& runner;
  core::ProjectManager* projects = nullptr;    // none: the service's project API
  server::EngineDiscovery* engines = nullptr;  // none: the engines of this build
  server::Analyzer* analyzer = nullptr;        // none: the project analyzer
  std::FILE* accessLog = stdout;
  // After an interrupt, how long the server has to stop.
  std::chrono::milliseconds grace{std::chrono::seconds(60)};
};

// The serve step with its collaborators given. `interrupt` ends when the
// user interrupts the program.
support::error runServe(const support::Context& interrupt, cli::Command& cmd, const Args& args, const ServeDeps& deps);

// The error of a server that did not stop within the grace period.
extern const support::error ErrGracefulTimeout;

}  // namespace quorvex::cmd
