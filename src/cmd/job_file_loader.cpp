/*
 * Wires one run's job-file loader to the managers it calls, each borrowing the same config,
 * logger, clients and context.
 */
#include "cmd/job_file_loader.h"

namespace quorvex::cmd {

// Members are built in declaration order, so secrets, capabilities, planReader and
// discoveryCommand exist before `loader` takes references to them; reordering the fields would
// hand it unbuilt objects.
JobFileLoader::JobFileLoader(Deps deps)
    : secrets({.cfg = deps.cfg, .logger = deps.logger, .clients = deps.clients, .ctx = deps.ctx}),
      capabilities(
          {.cfg = deps.cfg, .logger = deps.logger, .th = deps.terminal, .requester = deps.requester, .ctx = deps.ctx}),
      planReader({.logger = deps.logger}),
      discoveryCommand({.cfg = deps.cfg,
                        .logger = deps.logger,
                        .th = deps.terminal,
                        .clients = deps.clients,
                        .runner = deps.runner}),
      loader({.cfg = deps.cfg,
              .logger = deps.logger,
              .fromOutside = deps.fromOutside,
              .terminal = deps.terminal,
              .capabilities = capabilities,
              .planReader = planReader,
              .secrets = secrets,
              .discoveryCommand = discoveryCommand,
              .requester = deps.requester,
              .clients = deps.clients}) {}

}  // namespace quorvex::cmd
