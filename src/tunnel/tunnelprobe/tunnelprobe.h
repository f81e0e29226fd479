// Which transports a tunnel could use from the user's network: SSH on port
// 22, SSH on port 443, or SSH carried over a WebSocket connection to the
// tunnel server, else pure WebSocket. The network scan asks SelectBestMode,
// which tries the three SSH transports at once and takes the first that
// works in that order.
//
// Every connection is opened by libcurl in connect-only mode (directly,
// through an HTTP CONNECT proxy, or as a WebSocket upgrade) and handed to
// libssh as one end of a socket pair, so TLS streams and bytes read past
// the upgrade reach SSH the same way a plain socket does.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/httpclient/proxy.h"
#include "support/context.h"
#include "support/result.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::tunnelprobe {

// The library's own settings; the probe reads the connection settings and
// writes the chosen transport back.
struct Config {
  std::string Env;               // "zr-stage", "zr-preprod", "zr-prod" or "dev"
  std::string ServerDomainName;  // a server host that replaces the table's
  std::string ProxyHost;         // an HTTP CONNECT proxy for the SSH probes,
  std::string ProxyPort;         // used only when both are set
  std::string ProxyUser;         // its basic credentials, used only when
  std::string ProxyPass;         // both are set
  bool IngressOnly = false;      // no proxy at all
  std::string Mode;              // result: "ssh" or "ws"
  std::string SSHConnType;       // result: "over_22", "over_443", "over_ws" or empty
  std::string MonitoringMode;    // "sse" once the WebSocket dial failed
};

// Server host (or host and port) per library environment.
const std::map<std::string, std::string>& ServerHosts();

// The SSH transports, in the order they are preferred.
inline constexpr std::string_view SSHConnTypes[] = {"over_22", "over_443", "over_ws"};

// The tunnel server's URLs for one environment.
struct Endpoints {
  // The host the SSH probes dial: the environment's host (with its port),
  // or "localhost" for "dev".
  std::string ServerHost;
  std::string WSTunnelURL;
  std::string MonitorURL;
  std::string SSHTunnelURL;
  std::string SSHEchoURL;  // the WebSocket probe's URL
  std::string TunnelConfigURL;
  std::string EventStreamURL;
  std::string SetupTunnelURL;
  std::string StopURL;
};

// The endpoints of `env`, or of `serverDomain` when one is given. An
// environment that the table lacks is logged at fatal level ("Invalid
// environment %s") and returned as the error that ends the run with exit
// status 1.
support::Result<Endpoints> InitializeEndpoints(std::string_view env, std::string_view serverDomain,
                                               lumber::Logger& logger);

// How the probes log in. The password is the deployment's; it is never
// logged.
struct SSHSettings {
  std::string User = "testssh";
  std::string Password;
  // Bounds the dial and every SSH exchange.
  std::chrono::milliseconds Timeout{std::chrono::seconds(30)};
  // SHA-256 fingerprints ("SHA256:<base64>") of the server keys to accept;
  // empty: any key the server presents.
  std::vector<std::string> HostKeys;
};

// The waits and ports of the probes; the defaults are the product's.
struct Params {
  std::string Port22 = "22";
  std::string Port443 = "443";
  std::chrono::milliseconds Choice{std::chrono::seconds(30)};  // SelectBestMode's wait for the probes
  // The WebSocket dial, upgrade included; one not shorter than Choice never
  // ends before the choice is taken.
  std::chrono::milliseconds WSHandshake{std::chrono::seconds(30)};
  std::chrono::milliseconds ProxyDial{std::chrono::seconds(15)};  // the CONNECT proxy's dial
};

class Stream;

// The output and exit status of one command run over SSH.
struct CommandResult {
  std::string Stdout;
  int ExitStatus = -1;  // -1 when the server sent none
};

// A logged-in SSH connection. Closes the connection when dropped.
class SSHClient {
 public:
  SSHClient(const SSHClient&) = delete;
  SSHClient& operator=(const SSHClient&) = delete;
  ~SSHClient();

  // Runs `command` in a new session and reads its standard output (at most
  // 64 KiB) until the command ends or the settings' time-out passes. An error
  // only when no session could be opened; a command that could not run or
  // did not finish has no exit status.
  support::Result<CommandResult> Run(const std::string& command);

  struct Impl;
  explicit SSHClient(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Where GetSSHClient connects.
struct SSHTarget {
  const Config& cfg;
  const Endpoints& endpoints;
  std::string port;
  // Ends a dial or an SSH exchange under way.
  support::Context ctx;
  std::chrono::milliseconds proxyDial{std::chrono::seconds(15)};
};

// An SSH client in one of three ways: over `connection` when one is given;
// else through the configuration's CONNECT proxy when one is set and
// IngressOnly is not; else by a direct dial of the server host.
support::Result<std::unique_ptr<SSHClient>> GetSSHClient(const SSHTarget& target, lumber::Logger& logger,
                                                         std::unique_ptr<Stream> connection,
                                                         const SSHSettings& settings);

// The prober the network scan holds.
class NetworkScanner {
 public:
  struct Deps {
    lumber::Logger& logger;
    Config cfg;
    Endpoints endpoints;
    SSHSettings ssh;
    Params params;
    // Where the WebSocket dial finds its proxy.
    httpclient::EnvLookup env = httpclient::ProcessEnv();
  };
  explicit NetworkScanner(Deps deps);

  // Runs the three probes and records the chosen transport in the
  // configuration. Success when a mode was chosen or `ctx` ended first; the
  // error "no modes supported" otherwise. Probes still running when the
  // choice is taken are stopped; none outlives the call.
  support::error SelectBestMode(const support::Context& ctx);

  // A copy of the configuration, results included.
  Config cfg() const;

 private:
  struct Scan;
  struct Choice;

  // The steps of SelectBestMode: the three probes, each on a thread of its
  // own, the wait for the choice and the record of what it chose.
  void probeOverPort22(Scan& scan);
  void probeOverPort443(Scan& scan);
  void probeOverWebSocket(Scan& scan);
  // Before the choice, a failed dial rules the WebSocket mode out and moves
  // the monitoring to server-sent events.
  void webSocketDialFailed(Scan& scan, const support::error& err);
  // Waits until every probe has finished, the choice is due or `ctx` ends,
  // and reads the results once.
  Choice awaitChoice(const support::Context& ctx, Scan& scan, int probes) const;
  // The transport of the first probe that worked, in order of preference, or
  // the WebSocket mode when its dial did not fail; else "no modes supported".
  support::error recordChoice(const Choice& choice);
  SSHTarget target(const Scan& scan, const std::string& port) const;

  // The WebSocket dial of the SSH echo URL, upgrade included, ended at
  // `deadline`.
  support::Result<std::unique_ptr<Stream>> DialWebSocket(const support::Context& ctx, const Config& settings,
                                                         std::chrono::steady_clock::time_point deadline) const;

  Deps deps_;
  mutable std::mutex mu_;  // guards deps_.cfg
};

}  // namespace quorvex::tunnelprobe
