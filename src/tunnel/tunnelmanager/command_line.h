// The command line of one tunnel instance. The instances are started with an
// argument list, never through a shell, so every element reaches the tunnel
// binary exactly as built here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvex::tunnelmanager {

// What every instance of one start shares.
struct CommonArgsSpec {
  std::string user;
  std::string key;
  int callbackPort = 0;
  std::string tunnelEnv;  // the tunnel library's name of the environment ("zr-prod")
  std::string tunnelName;
  int count = 0;  // instances of the start; more than one balances the load
  std::vector<std::string> extraArgs;
};

// The tunnel library's name of the environment: the TUNNEL_ENV entry of
// `env`, "zr-prod" when it has none.
std::string TunnelEnv(std::string_view env);

// True when an element is exactly "-v" or "--verbose".
bool EnableVerbose(const std::vector<std::string>& args);

// Each element split at every single blank, all pieces in order, empty ones
// included ("--flag  value" gives "--flag", "" and "value").
std::vector<std::string> SplitExtraArgs(const std::vector<std::string>& extraArgs);

// The arguments every instance of the start gets, in order: the account, the
// readiness callback URL on the loopback address, the environment, the name,
// "--retry-on-failure", "--load-balanced" for more than one instance, and the
// split extra arguments.
std::vector<std::string> CommonArgs(const CommonArgsSpec& spec);

// One instance's arguments: its own copy of the common ones, then its info
// port and its log file.
std::vector<std::string> InstanceArgs(const std::vector<std::string>& common, int infoPort, const std::string& logFile);

// The instance's log file: "<target>/logs/tunnel/<name>-<index>.log".
std::string InstanceLogFile(const std::string& targetDir, const std::string& tunnelName, int index);

// A copy fit for a log line: the value after "--key" shown as "********".
std::vector<std::string> MaskKey(std::vector<std::string> args);

}  // namespace quorvex::tunnelmanager
