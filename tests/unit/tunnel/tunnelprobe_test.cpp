// The transport probe against loopback servers: an SSH server with the probe
// account, a WebSocket relay to it, a CONNECT proxy and a server that never
// answers (every time-out a millisecond parameter).
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "common/wait_until.h"

#include "common/port_holder.h"
#include "common/recording_logger.h"
#include "common/scoped_env.h"
#include "foundation/lumber/lumber.h"
#include "support/exit_error.h"
#include "tunnel/probe_servers.h"
#include "tunnel/tunnelprobe/tunnelprobe.h"

namespace quorvex::tunnelprobe {
namespace {

using testing::AccountAnswer;
using testing::ConnectProxy;
using testing::PortHolder;
using testing::SilentServer;
using testing::SSHTestServer;
using testing::WebSocketRelay;

constexpr const char* kPassword = "probe-password";

std::string Logged(const testing::RecordingLogger& logger) {
  std::string all;
  for (const auto& entry : logger.Entries()) all += entry.message + "\n";
  return all;
}

// A prober for servers on 127.0.0.1: SSH on `port22` and `port443`, the
// WebSocket echo URL on `wsPort`.
struct Probe {
  testing::RecordingLogger logger;
  std::optional<NetworkScanner> scanner;

  Probe(int port22, int port443, int wsPort, Params params = {}, SSHSettings ssh = {}, Config cfg = {}) {
    Endpoints endpoints;
    endpoints.ServerHost = "127.0.0.1";
    endpoints.SSHEchoURL = "ws://127.0.0.1:" + std::to_string(wsPort) + "/ssh/echo";
    params.Port22 = std::to_string(port22);
    params.Port443 = std::to_string(port443);
    if (ssh.Password.empty()) ssh.Password = kPassword;
    cfg.Env = "dev";
    scanner.emplace(NetworkScanner::Deps{.logger = logger,
                                         .cfg = cfg,
                                         .endpoints = endpoints,
                                         .ssh = ssh,
                                         .params = params,
                                         .env = [](std::string_view) { return std::optional<std::string>(); }});
  }
  support::error Select(const support::Context& ctx = support::Context::Background()) {
    return scanner->SelectBestMode(ctx);
  }
};

TEST(TunnelProbe, ChoosesTheFirstTransportThatWorksInTheFixedOrder) {
  SSHTestServer account(AccountAnswer::Refuse, "testssh", kPassword);
  SSHTestServer notTheProbe(AccountAnswer::Succeed, "testssh", kPassword);
  SSHTestServer otherText(AccountAnswer::Other, "testssh", kPassword);
  WebSocketRelay relay(account.port());
  WebSocketRelay pureWebSocket(0);
  // Bound and never listening, for the whole test: connections are refused.
  const PortHolder refusing(/*listen=*/false);
  const int closed = refusing.port();

  struct Case {
    const char* name;
    int port22, port443, ws;
    const char* mode;
    const char* connType;
    bool fails;
  };
  const Case cases[] = {
      {"both ports", account.port(), account.port(), relay.port(), "ssh", "over_22", false},
      {"port 443 only", closed, account.port(), relay.port(), "ssh", "over_443", false},
      {"ssh over ws only", closed, closed, relay.port(), "ssh", "over_ws", false},
      {"pure websocket", closed, closed, pureWebSocket.port(), "ws", "", false},
      {"a command that succeeds does not count", notTheProbe.port(), closed, pureWebSocket.port(), "ws", "", false},
      {"another text does not count", otherText.port(), otherText.port(), pureWebSocket.port(), "ws", "", false},
      {"nothing", closed, closed, closed, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe(c.port22, c.port443, c.ws);
    support::error err = probe.Select();
    const Config cfg = probe.scanner->cfg();
    if (c.fails) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Error(), "no modes supported");
      EXPECT_EQ(cfg.MonitoringMode, "sse");
      EXPECT_NE(Logged(probe.logger)
                    .find("SSH and Websocket modes both not supported, please allow either websocket "
                          "or ssh traffic to port 443 of host 127.0.0.1"),
                std::string::npos);
    } else {
      EXPECT_FALSE(err) << err.Error();
      EXPECT_EQ(cfg.MonitoringMode, "");
    }
    EXPECT_EQ(cfg.Mode, c.mode);
    EXPECT_EQ(cfg.SSHConnType, c.connType);
  }
  for (const auto& command : account.Commands()) EXPECT_EQ(command, "/usr/bin/whoami");
  EXPECT_GE(relay.upgrades(), 3);
}

TEST(TunnelProbe, ACommandThatSucceedsIsLoggedAsUnexpected) {
  SSHTestServer notTheProbe(AccountAnswer::Succeed, "testssh", kPassword);
  WebSocketRelay relay(notTheProbe.port());
  Probe probe(notTheProbe.port(), notTheProbe.port(), relay.port());
  EXPECT_FALSE(probe.Select());
  EXPECT_EQ(probe.scanner->cfg().Mode, "ws");
  bool warned443 = false;
  for (const auto& entry : probe.logger.Entries()) {
    if (entry.message == "Well, this shouldn't happen [SSH_O_443 succeeded]")
      warned443 = entry.level == lumber::Level::Warn;
  }
  EXPECT_TRUE(warned443);
  const std::string logged = Logged(probe.logger);
  EXPECT_NE(logged.find("Well, this shouldn't happen [SSH_O_22 succeeded]"), std::string::npos);
  EXPECT_NE(logged.find("Well, this shouldn't happen [SSH_O_WS succeeded]"), std::string::npos);
  EXPECT_NE(logged.find("SSH Mode is not supported, falling back to pure websocket mode"), std::string::npos);
}

TEST(TunnelProbe, LoginNeedsThePasswordAndAnAcceptedHostKey) {
  SSHTestServer account(AccountAnswer::Refuse, "testssh", kPassword);
  // Bound and never listening, for the whole test: connections are refused.
  const PortHolder refusing(/*listen=*/false);
  const int closed = refusing.port();
  struct Case {
    const char* name;
    std::string password;
    std::vector<std::string> hostKeys;
    bool works;
  };
  const Case cases[] = {
      {"any key", kPassword, {}, true},
      {"the server's key named", kPassword, {"SHA256:elsewhere", account.Fingerprint()}, true},
      {"another key named", kPassword, {"SHA256:elsewhere"}, false},
      {"a wrong password", "wrong", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SSHSettings ssh;
    ssh.Password = c.password;
    ssh.HostKeys = c.hostKeys;
    Probe probe(account.port(), closed, closed, {}, ssh);
    EXPECT_EQ(!probe.Select(), c.works) << Logged(probe.logger);
    EXPECT_EQ(probe.scanner->cfg().SSHConnType, c.works ? "over_22" : "");
    EXPECT_EQ(Logged(probe.logger).find(c.password), std::string::npos);
  }
}

TEST(TunnelProbe, SSHProbesGoThroughTheConnectProxyWithBasicCredentials) {
  // The configured proxy is used whatever NO_PROXY says, even once the run
  // has put loopback there for the programs it starts.
  testing::ScopedEnv upper("NO_PROXY", "127.0.0.1,localhost");
  testing::ScopedEnv lower("no_proxy", "127.0.0.1,localhost");
  SSHTestServer account(AccountAnswer::Refuse, "testssh", kPassword);
  ConnectProxy proxy("Basic dTpw");
  // Bound and never listening, for the whole test: connections are refused.
  const PortHolder refusing(/*listen=*/false);
  const int closed = refusing.port();
  Config cfg;
  cfg.ProxyHost = "127.0.0.1";
  cfg.ProxyPort = std::to_string(proxy.port());
  cfg.ProxyUser = "u";
  cfg.ProxyPass = "p";
  Probe probe(account.port(), closed, closed, {}, {}, cfg);
  EXPECT_FALSE(probe.Select());
  EXPECT_EQ(probe.scanner->cfg().SSHConnType, "over_22");
  EXPECT_GE(proxy.tunnels(), 1);

  // Without the credentials the proxy refuses, and IngressOnly dials
  // directly past it.
  cfg.ProxyUser.clear();
  Probe refused(account.port(), closed, closed, {}, {}, cfg);
  EXPECT_TRUE(refused.Select());
  cfg.IngressOnly = true;
  Probe direct(account.port(), closed, closed, {}, {}, cfg);
  EXPECT_FALSE(direct.Select());
  EXPECT_EQ(direct.scanner->cfg().SSHConnType, "over_22");
}

TEST(TunnelProbe, EveryWaitIsAParameter) {
  SilentServer silent;
  // The handshakes and the proxy dial time out: nothing works.
  {
    Params params;
    params.WSHandshake = std::chrono::milliseconds(50);
    params.ProxyDial = std::chrono::milliseconds(50);
    SSHSettings ssh;
    ssh.Timeout = std::chrono::milliseconds(50);
    Config cfg;
    cfg.ProxyHost = "127.0.0.1";
    cfg.ProxyPort = std::to_string(silent.port());
    const PortHolder refusing(/*listen=*/false);
    Probe probe(refusing.port(), silent.port(), silent.port(), params, ssh, cfg);
    support::error err = probe.Select();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Error(), "no modes supported");
  }
  // The choice comes first: a WebSocket dial still under way counts as
  // usable, and the probes still running are stopped.
  {
    Params params;
    params.Choice = std::chrono::milliseconds(50);
    Probe probe(silent.port(), silent.port(), silent.port(), params);
    EXPECT_FALSE(probe.Select());
    EXPECT_EQ(probe.scanner->cfg().Mode, "ws");
    EXPECT_EQ(probe.scanner->cfg().MonitoringMode, "");
    // The stopped dial did not fail, and is not reported as failing.
    EXPECT_EQ(Logged(probe.logger).find("Websocket Mode not supported"), std::string::npos) << Logged(probe.logger);
  }
  // With the product's proportions (the dial's limit as long as the choice's
  // wait), a dial that never ends is still running at the choice: usable,
  // whatever the machine's load, and no fallback warning.
  {
    Params params;
    params.Choice = std::chrono::milliseconds(200);
    params.WSHandshake = params.Choice;
    const PortHolder refusing(/*listen=*/false);
    Probe probe(refusing.port(), refusing.port(), silent.port(), params);
    EXPECT_FALSE(probe.Select());
    const Config cfg = probe.scanner->cfg();
    EXPECT_EQ(cfg.Mode, "ws");
    EXPECT_EQ(cfg.MonitoringMode, "");
    const std::string logged = Logged(probe.logger);
    EXPECT_EQ(logged.find("Websocket Mode not supported"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("Error while creating websocket connection"), std::string::npos) << logged;
    EXPECT_NE(logged.find("SSH Mode is not supported, falling back to pure websocket mode"), std::string::npos);
  }
  // An ended context chooses nothing, is no failure and reports no probe as
  // failing, whether it ended before the probes or while they waited.
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "ended before" : "ended during the dial");
    auto [ctx, cancel] = support::WithCancel(support::Context::Background());
    if (before) cancel();
    const int accepted = silent.accepted();
    std::thread interrupt([&, cancel = &cancel] {
      if (!before && testing::WaitUntil([&] { return silent.accepted() >= accepted + 3; })) (*cancel)();
    });
    Probe probe(silent.port(), silent.port(), silent.port());
    EXPECT_FALSE(probe.Select(ctx));
    interrupt.join();
    EXPECT_EQ(probe.scanner->cfg().Mode, "");
    EXPECT_EQ(probe.scanner->cfg().MonitoringMode, "");
    const std::string logged = Logged(probe.logger);
    for (const char* line : {"Websocket Mode not supported", "Error while creating websocket connection",
                             "Unable to fetch ssh connection"}) {
      EXPECT_EQ(logged.find(line), std::string::npos) << logged;
    }
  }
}

TEST(TunnelProbe, EndpointsPerEnvironment) {
  testing::RecordingLogger logger;
  struct Case {
    const char* env;
    const char* domain;
    const char* serverHost;
    const char* echo;
    const char* config;
  };
  const Case cases[] = {
      {"dev", "", "localhost", "ws://localhost:9876/ssh/echo", "http://localhost:9876/v1.0/tunnel/config"},
      {"zr-prod", "", "tunnel-server.quorvex.example", "wss://tunnel-server.quorvex.example/ssh/echo",
       "https://tunnel-server.quorvex.example/v1.0/tunnel/config"},
      {"zr-stage", "127.0.0.1", "127.0.0.1", "wss://127.0.0.1/ssh/echo", "https://127.0.0.1/v1.0/tunnel/config"},
      {"dev", "127.0.0.1:4000", "localhost", "ws://127.0.0.1:4000/ssh/echo",
       "http://127.0.0.1:4000/v1.0/tunnel/config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    auto endpoints = InitializeEndpoints(c.env, c.domain, logger);
    ASSERT_TRUE(endpoints.ok());
    EXPECT_EQ(endpoints->ServerHost, c.serverHost);
    EXPECT_EQ(endpoints->SSHEchoURL, c.echo);
    EXPECT_EQ(endpoints->TunnelConfigURL, c.config);
  }
  auto unknown = InitializeEndpoints("zr-test", "", logger);
  ASSERT_FALSE(unknown.ok());
  const auto* exit = unknown.err().As<support::ExitError>();
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->status, 1);
  EXPECT_NE(Logged(logger).find("Invalid environment zr-test"), std::string::npos);
}

}  // namespace
}  // namespace quorvex::tunnelprobe
