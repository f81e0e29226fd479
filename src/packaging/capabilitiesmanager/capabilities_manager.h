// Platform capabilities and operating-system aliases. Users name operating
// systems loosely ("Windows 10", "macOS Ventura"); the service knows a few
// platform names ("win", "win11", "mac", "mac13", "linux", "android", "ios").
// The manager holds the table from the one to the other (built-in rows and
// the aliases the service publishes), checks and completes the job file's
// `platformConfig`, and maps the names of `--runson`.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "jobfile/yamlconfigmanager/services.h"
#include "support/context.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/requests/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::capabilitiesmanager {

using AliasTable = std::map<std::string, std::string, std::less<>>;

// The built-in rows: alias (lower case) to platform name.
const AliasTable& BuiltInAliases();

class CapabilitiesManager final : public yamlconfigmanager::CapabilitiesManager {
 public:
  // What the manager borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;  // Env, User, Key
    lumber::Logger& logger;
    const terminal::TerminalHelper& th;
    requests::Requester& requester;
    // Ends the catalogue request early (an interrupt at start-up).
    support::Context ctx = support::Context::Background();
  };
  // Starts from the built-in rows and merges the aliases of the service's
  // platform catalogue; a catalogue that cannot be had changes nothing and is
  // not reported.
  explicit CapabilitiesManager(Deps deps);

  // ValidateCapabilities, then UpdateRunsOn; the first failure's plain text.
  support::error Validate(models::ZentrailYamlConfig& model) override;
  std::optional<std::string> OSName(const std::string& alias) const override;

  // Maps and defaults every platform entry in place.
  support::error ValidateCapabilities(models::ZentrailYamlConfig& model) const;
  // `runson` becomes "${matrix.os}" and `matrix.os` one OS per entry.
  static support::error UpdateRunsOn(models::ZentrailYamlConfig& model);

 private:
  void mergeServiceAliases();

  Deps deps_;
  AliasTable aliases_;
};

}  // namespace quorvex::capabilitiesmanager
