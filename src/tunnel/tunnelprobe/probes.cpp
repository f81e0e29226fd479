// The three transport probes and the choice between them.
#include <atomic>
#include <condition_variable>
#include <thread>

#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "support/strings.h"
#include "tunnel/tunnelprobe/stream.h"
#include "tunnel/tunnelprobe/tunnelprobe.h"

namespace quorvex::tunnelprobe {

namespace {

// What the probe account's login shell answers every command with.
constexpr std::string_view kExpected = "This account is currently not available.";
constexpr const char* kCommand = "/usr/bin/whoami";

// The probes' results. Each probe writes only its own; the choice reads them
// once, when it is taken.
struct Results {
  std::atomic<bool> over22{false};
  std::atomic<bool> over443{false};
  std::atomic<bool> overWS{false};
  std::atomic<bool> wsUsable{true};  // until a WebSocket dial fails

  std::mutex mu;
  std::condition_variable changed;
  int finished = 0;

  void Finished() {
    std::lock_guard lock(mu);
    ++finished;
    changed.notify_all();
  }
};

// How one probe names itself in its log lines.
struct ProbeTexts {
  const char* trying;
  const char* sessionFailed;
  const char* worked;
  const char* failed;
  const char* unexpected;
  bool unexpectedIsWarning;
};

constexpr ProbeTexts kOver22{"Trying on port 22",
                             "Failed to create session on port 22: %s",
                             "SSH connection over port 22 successful",
                             "SSH connection over port 22 unsuccessful",
                             "Well, this shouldn't happen [SSH_O_22 succeeded]",
                             false};
constexpr ProbeTexts kOver443{"Trying on port 443",
                              "Failed to create session on port 443: %s",
                              "SSH connection over port 443 successful",
                              "SSH connection over port 443 unsuccessful",
                              "Well, this shouldn't happen [SSH_O_443 succeeded]",
                              true};
constexpr ProbeTexts kOverWS{"Trying over ssh over ws",
                             "Failed to create session on port 443: %s",
                             "SSH connection over ws successful",
                             "SSH connection over ws unsuccessful",
                             "Well, this shouldn't happen [SSH_O_WS succeeded]",
                             false};

// Steps 2 to 4 of a probe: the command must fail with exactly the login
// shell's refusal; a command that succeeds shows a server that is not the
// probe account's, and does not count.
bool Probe(SSHClient& client, const ProbeTexts& texts, lumber::Logger& logger) {
  auto result = client.Run(kCommand);
  if (!result.ok()) {
    logger.Errorf(texts.sessionFailed, result.err().Error());
    return false;
  }
  bool worked = false;
  if (result->ExitStatus != 0) {
    worked = support::TrimSpace(result->Stdout) == kExpected;
  } else if (texts.unexpectedIsWarning) {
    logger.Warnf(texts.unexpected);
  } else {
    logger.Debugf(texts.unexpected);
  }
  logger.Debugf(worked ? texts.worked : texts.failed);
  return worked;
}

}  // namespace

NetworkScanner::NetworkScanner(Deps deps) : deps_(std::move(deps)) {}

Config NetworkScanner::cfg() const {
  std::lock_guard lock(mu_);
  return deps_.cfg;
}

support::error NetworkScanner::SelectBestMode(const support::Context& ctx) {
  lumber::Logger& logger = deps_.logger;
  const Config settings = cfg();
  auto [probeCtx, stopProbes] = support::WithCancel(ctx);
  auto results = std::make_shared<Results>();
  const auto target = [&, probeCtx = probeCtx](const std::string& port) {
    return SSHTarget{.cfg = settings,
                     .endpoints = deps_.endpoints,
                     .port = port,
                     .ctx = probeCtx,
                     .proxyDial = deps_.params.ProxyDial};
  };

  std::vector<std::thread> probes;
  probes.emplace_back([&] {
    logger.Debugf(kOver22.trying);
    if (auto client = GetSSHClient(target(deps_.params.Port22), logger, nullptr, deps_.ssh); client.ok()) {
      results->over22 = Probe(**client, kOver22, logger);
    }
    results->Finished();
  });
  probes.emplace_back([&] {
    logger.Debugf(kOver443.trying);
    if (auto client = GetSSHClient(target(deps_.params.Port443), logger, nullptr, deps_.ssh); client.ok()) {
      results->over443 = Probe(**client, kOver443, logger);
    } else if (!probeCtx.Done()) {
      logger.Errorf("Unable to fetch ssh connection: %s", client.err().Error());
    }
    results->Finished();
  });
  probes.emplace_back([&, probeCtx = probeCtx] {
    logger.Debugf(kOverWS.trying);
    auto stream = DialWebSocket(probeCtx, settings);
    if (!stream.ok()) {
      // A dial that was stopped (the choice was taken, the scan ended) did
      // not fail: it says nothing of the network.
      if (!probeCtx.Done()) {
        logger.Errorf("Error while creating websocket connection %v", stream.err());
        logger.Warnf("Websocket Mode not supported, switching to sse mode for monitoring tunnel connection");
        std::lock_guard lock(mu_);
        deps_.cfg.MonitoringMode = "sse";
        results->wsUsable = false;
      }
    } else {
      logger.Debugf("WSS connection was successful");
      auto client = GetSSHClient(target(deps_.params.Port22), logger, std::move(*stream), deps_.ssh);
      if (client.ok()) {
        results->overWS = Probe(**client, kOverWS, logger);
      } else if (!probeCtx.Done()) {
        logger.Errorf("Unable to fetch ssh connection: %s", client.err().Error());
      }
    }
    results->Finished();
  });

  {
    auto wake = ctx.OnDone([&results] {
      std::lock_guard lock(results->mu);
      results->changed.notify_all();
    });
    std::unique_lock lock(results->mu);
    results->changed.wait_for(lock, deps_.params.Choice,
                              [&] { return results->finished == static_cast<int>(probes.size()) || ctx.Done(); });
  }
  // The choice reads the results once; a probe that ends later changes nothing.
  const bool over22 = results->over22;
  const bool over443 = results->over443;
  const bool overWS = results->overWS;
  const bool wsUsable = results->wsUsable;
  stopProbes();
  for (auto& probe : probes) probe.join();

  // Probes that ended with the context say nothing about the network, even
  // when they all finished before the wait saw the context end.
  if (ctx.Done()) return nullptr;
  std::lock_guard lock(mu_);
  Config& chosen = deps_.cfg;
  if (over22) {
    chosen.Mode = "ssh";
    chosen.SSHConnType = std::string(SSHConnTypes[0]);
  } else if (over443) {
    chosen.Mode = "ssh";
    chosen.SSHConnType = std::string(SSHConnTypes[1]);
  } else if (overWS) {
    chosen.Mode = "ssh";
    chosen.SSHConnType = std::string(SSHConnTypes[2]);
  } else if (wsUsable) {
    chosen.Mode = "ws";
    chosen.SSHConnType.clear();
    logger.Warnf("SSH Mode is not supported, falling back to pure websocket mode");
  } else {
    logger.Warnf(
        "SSH and Websocket modes both not supported, please allow either websocket or ssh traffic to port 443 of host "
        "%s",
        deps_.endpoints.ServerHost);
    return support::New("no modes supported");
  }
  return nullptr;
}

support::Result<std::unique_ptr<Stream>> NetworkScanner::DialWebSocket(const support::Context& ctx,
                                                                       const Config& settings) const {
  const auto deadline = std::chrono::steady_clock::now() + deps_.params.WSHandshake;
  QVX_TRY_ASSIGN(auto url, httpclient::ParseURL(deps_.endpoints.SSHEchoURL));
  if (url.scheme != "ws" && url.scheme != "wss") return support::Errorf("bad scheme %q", url.scheme);
  const std::string scheme = url.scheme == "wss" ? "https" : "http";
  const std::string port = url.port.empty() ? (scheme == "https" ? "443" : "80") : url.port;
  const std::string dialURL = scheme + "://" + url.host + ":" + port;
  DialSpec spec{.url = dialURL, .connectTimeout = deps_.params.WSHandshake, .ctx = ctx};
  if (!settings.IngressOnly) spec.proxy = httpclient::ProxyForURL(scheme + "://" + url.HostPort(), deps_.env);
  QVX_TRY_ASSIGN(auto stream, Dial(spec));
  QVX_TRY(UpgradeWebSocket(*stream, url.HostPort(), url.path.empty() ? "/" : url.path, deadline));
  return stream;
}

}  // namespace quorvex::tunnelprobe
