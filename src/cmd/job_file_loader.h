// The job-file loader of a run together with the managers of higher layers
// that it calls while it loads: the secrets check (the vault listing) and the
// capabilities manager (the operating-system aliases, fetched once when it is
// built). The run step builds one per run, in place, and calls Load on
// `loader`; the capabilities manager stays for the pipeline too.
#pragma once

#include "foundation/httpclient/client.h"
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"
#include "packaging/capabilitiesmanager/capabilities_manager.h"
#include "packaging/performance/performance.h"
#include "packaging/secretsmanager/secrets_manager.h"
#include "tunnel/fennickmanager/fennickmanager.h"

namespace quorvex::cmd {

class JobFileLoader {
 public:
  // What it borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;
    lumber::Logger& logger;
    // The run's record of values from the environment and --vars, which its
    // logger writes back as their references.
    support::Substitutions& fromOutside;
    const terminal::TerminalHelper& terminal;
    const httpclient::ClientFactory& clients;
    requests::Requester& requester;
    // The discovery helper's manager holds it; loading starts no program.
    execute::ProgramRunner& runner;
    // Ends the vault listing and the capabilities catalogue request early.
    support::Context ctx = support::Context::Background();
  };
  explicit JobFileLoader(Deps deps);
  JobFileLoader(const JobFileLoader&) = delete;
  JobFileLoader& operator=(const JobFileLoader&) = delete;

  secretsmanager::SecretsManager secrets;
  capabilitiesmanager::CapabilitiesManager capabilities;
  performance::planReader planReader;
  // Builds the discovery helper's command line for automatic discovery.
  fennickmanager::FennickManager discoveryCommand;
  yamlconfigmanager::YamlConfigManager loader;
};

}  // namespace quorvex::cmd
