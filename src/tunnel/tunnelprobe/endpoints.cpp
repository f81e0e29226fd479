// The tunnel server's hosts per environment and the URLs built from them.
#include "foundation/lumber/logger.h"
#include "tunnel/tunnelprobe/tunnelprobe.h"

namespace quorvex::tunnelprobe {

// The table is built once, on the first call, and every later call shares it; only the "dev" host
// carries its own port.
const std::map<std::string, std::string>& ServerHosts() {
  static const std::map<std::string, std::string> kHosts = {
      {"dev", "localhost:9876"},
      {"stage", "ts.stage.vendrel.example"},
      {"preprod", "ts.preprod.vendrel.example"},
      {"prod", "ts.vendrel.example"},
      {"zr-stage", "tunnel-server.stage.quorvex.example"},
      {"zr-preprod", "tunnel-server.preprod.quorvex.example"},
      {"zr-prod", "tunnel-server.quorvex.example"},
  };
  return kHosts;
}

support::Result<Endpoints> InitializeEndpoints(std::string_view env, std::string_view serverDomain,
                                               lumber::Logger& logger) {
  std::string host(serverDomain);
  if (host.empty()) {
    auto it = ServerHosts().find(std::string(env));
    // An env missing from the table fails only when no domain was given; the error is whatever
    // Fatalf returns.
    if (it == ServerHosts().end()) return logger.Fatalf("Invalid environment %s", std::string(env));
    host = it->second;
  }
  const bool dev = env == "dev";
  const std::string ws = dev ? "ws://" : "wss://";
  const std::string http = dev ? "http://" : "https://";
  Endpoints e;
  // In dev the URLs keep the host's port, but ServerHost is the bare "localhost", to which
  // GetSSHClient appends a probe port.
  e.ServerHost = dev ? "localhost" : host;
  e.WSTunnelURL = ws + host + "/wstunnel";
  e.MonitorURL = ws + host + "/monitor";
  e.SSHTunnelURL = ws + host + "/sshtunnel";
  e.SSHEchoURL = ws + host + "/ssh/echo";
  e.TunnelConfigURL = http + host + "/v1.0/tunnel/config";
  e.EventStreamURL = http + host + "/eventstream";
  e.SetupTunnelURL = http + host + "/v1.0/setup-tunnel";
  e.StopURL = http + host + "/v1.0/stop";
  return e;
}

}  // namespace quorvex::tunnelprobe
