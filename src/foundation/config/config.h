// The process settings of one command step, merged from four layers: the
// command line, JQW_ environment variables, an optional configuration file
// and built-in defaults. The command step owns its record: it builds it with
// Load, settles it (target directory, credentials, login) and then lends it
// by const reference to the managers it builds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/lumber/logging_config.h"
#include "support/result.h"
#include "support/cli/fwd.h"
#include "foundation/lumber/fwd.h"
#include "platform/fwd.h"

namespace quorvex::config {

// One --vars entry: "key=v1,v2".
struct Var {
  std::string Key;
  std::vector<std::string> Values;
  bool operator==(const Var&) const = default;
};

// The flag, keys, environment variable and default of each field are rows of
// the settings table (settings_table.h).
struct Config {
  std::string Config;  // no component reads it
  std::string User;
  std::string Key;
  std::string YamlConfigFile;
  std::string TargetDirectory;  // see GetTargetDirectory
  std::string LogFile;          // folder of the log file
  int64_t APIServerPort = 0;
  lumber::LoggingConfig LogConfig;
  std::string Env;
  std::string DataJsonIdentifier;
  std::vector<Var> Vars;  // command line only
  bool Verbose = false;
  std::string UseZip;
  bool NoTrackJob = false;
  bool PreserveJobPayload = false;
  bool DownloadArtifacts = false;
  bool DownloadStageLogs = false;
  bool DownloadReports = false;
  std::string JobLabel;
  std::string DownloadArtifactsPath;
  bool ForceCleanArtifacts = false;
  bool Scan = false;
  std::string FeatureFlags;
  std::string EnvName;
  int64_t Concurrency = 0;
  std::string RunsOn;
  std::string DiscoveryFile;
  bool DownloadArtifactsZip = false;
  bool HideFileTree = false;
  std::vector<std::string> TestFilesMatch;
  std::vector<std::string> TestFilesIgnore;
  bool Remote = false;
  int64_t TestsPerTunnel = 0;
  std::vector<std::string> TargetPath;
  bool LocalResolver = false;
  std::string OnPremHost;
  bool Insecure = false;
  std::string SecretsFile;
  std::string OrgID;    // written by the login
  std::string OrgRole;  // written by the login
  bool ExcludeExternalBinaries = false;
  std::string CliServerPort;  // empty: 9000
  std::string CallbackURL;
  bool AddTestIds = false;
  bool DisableAutoUpdate = false;
  std::string ProjectFilePath;
  bool AutoProxy = false;
  // Origins besides the loopback ones whose pages may call the `serve` API,
  // comma-separated ("https://tool.example.com,http://10.0.0.5:8080").
  std::string ServeAllowedOrigins;
  // Milliseconds between two polls of a tracked job, and between two passes
  // over its stages; a value below 1 keeps the built-in pace.
  int64_t JobPollInterval = 5000;
  int64_t StagePollInterval = 1000;
  // The network scan's transport probe: the probe account's password (the
  // deployment's; never logged), the SHA-256 fingerprints of the tunnel
  // server keys to accept ("SHA256:<base64>"; none: any key), and a tunnel
  // server host that replaces the environment's own (empty: the built-in one).
  std::string TunnelProbePassword;
  std::vector<std::string> TunnelProbeHostKeys;
  std::string TunnelProbeServer;
  // Milliseconds the transport probe waits for its probes before it chooses,
  // which is also the WebSocket handshake's limit; a value below 1 keeps the
  // built-in wait.
  int64_t TunnelProbeWait = 30000;
  // Milliseconds between two asks for the Espresso test list; a value below 1
  // keeps the built-in pace.
  int64_t EspressoPollInterval = 5000;
  // The key with which the XCUI builder asks the device service for a test
  // suite's tests; empty when not configured. A secret: never logged.
  std::string XcuiListingKey;

  // The absolute target directory: TargetDirectory when it is absolute (as
  // it is once resolved), else made absolute against the working directory
  // (the working directory itself when empty).
  support::Result<std::string> GetTargetDirectory() const;
  // Stores GetTargetDirectory's answer in TargetDirectory: the command step
  // does this once, when it settles the record. A working directory that
  // cannot be read leaves the field as given; GetTargetDirectory then reports
  // the failure to whoever asks.
  void ResolveTargetDirectory();

  // Records what the login learned of the account: the one write to the
  // record after it is settled, made by the command step before it builds the
  // managers that read these fields.
  void SetLogin(std::string orgID, std::string orgRole);

  // The on-premises rewrite of the service tables for `env`: the five
  // service URLs point at OnPremHost, the dashboard and auth hosts at the
  // "<prefix>-dashboard.<domain>" and "<prefix>-auth.<domain>" names when they
  // resolve. A host given with a port keeps it in the service URLs; only the
  // host name is resolved (through `resolver`) and used for the derived names.
  support::error UpdateDomains(const std::string& env, lumber::Logger& logger,
                               const platform::HostResolver& resolver) const;
};

// Where Load looks besides the command line.
struct Sources {
  const platform::Environment& env;  // the JQW_ variables
  std::string workDir = "./";        // sought first for the configuration file
  std::string homeDir = {};          // "<homeDir>/.bellwick" is sought next; empty: the user's home
};
// The process environment, the working folder and the user's home.
Sources DefaultSources();

// Builds the record for `cmd` from its own and inherited flags. Errors are the
// coded "ERR::VIP::BND" and "ERR::REC::SET" (a malformed --vars entry), and a
// configuration file that the reader refuses (ReadFileLayer in config.cpp).
support::Result<Config> Load(cli::Command& cmd);
support::Result<Config> Load(cli::Command& cmd, const Sources& sources);

// Whether Load reads settings for `cmd` from a configuration file (one that
// gives at least one setting). Load itself says nothing of the file: every
// step of a command loads its own record, and the command says once that a
// file was found.
bool SettingsFileFound(cli::Command& cmd, const Sources& sources = DefaultSources());

}  // namespace quorvex::config
