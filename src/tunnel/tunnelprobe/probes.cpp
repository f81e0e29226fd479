// The three transport probes and the choice between them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "support/format.h"
#include "support/start_thread.h"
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

  std::mutex mu;
  std::condition_variable changed;
  int finished = 0;
  bool chosen = false;   // the choice has read the results
  bool wsUsable = true;  // until a WebSocket dial fails before the choice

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

// One scan: the settings it probes with, the probes' own context, its two
// deadlines and what the probes found.
struct NetworkScanner::Scan {
  Config settings;
  support::Context probeCtx;
  std::chrono::steady_clock::time_point choiceDeadline;
  std::chrono::steady_clock::time_point dialDeadline;
  Results results;
};

// The results as the choice read them, once.
struct NetworkScanner::Choice {
  bool over22 = false;
  bool over443 = false;
  bool overWS = false;
  bool wsUsable = true;
};

support::error NetworkScanner::SelectBestMode(const support::Context& ctx) {
  // One start for the choice and the WebSocket dial. A dial still running at
  // the choice counts as usable, so its own limit never ends first: when it
  // is not shorter than the choice's wait it ends a while after the choice,
  // which stops it at once.
  const auto start = std::chrono::steady_clock::now();
  const auto choiceDeadline = start + deps_.params.Choice;
  const auto dialDeadline = deps_.params.WSHandshake < deps_.params.Choice ? start + deps_.params.WSHandshake
                                                                           : choiceDeadline + std::chrono::seconds(1);
  auto [probeCtx, stopProbes] = support::WithCancel(ctx);
  Scan scan{.settings = cfg(),
            .probeCtx = probeCtx,
            .choiceDeadline = choiceDeadline,
            .dialDeadline = dialDeadline,
            .results = {}};

  std::vector<std::thread> probes;
  support::error notStarted;
  for (void (NetworkScanner::*probe)(Scan&) :
       {&NetworkScanner::probeOverPort22, &NetworkScanner::probeOverPort443, &NetworkScanner::probeOverWebSocket}) {
    auto started = support::StartThread([this, &scan, probe] { (this->*probe)(scan); });
    if (!started.ok()) {
      notStarted = started.err();
      break;
    }
    probes.push_back(std::move(*started));
  }
  // Without every probe the choice would be made on part of the evidence.
  const Choice choice = notStarted ? Choice{} : awaitChoice(ctx, scan, static_cast<int>(probes.size()));
  stopProbes();
  for (auto& probe : probes) probe.join();
  if (notStarted) return support::Errorf("the transport probes cannot start: %w", notStarted);

  // Probes that ended with the context say nothing about the network, even
  // when they all finished before the wait saw the context end.
  if (ctx.Done()) return nullptr;
  return recordChoice(choice);
}

SSHTarget NetworkScanner::target(const Scan& scan, const std::string& port) const {
  return SSHTarget{.cfg = scan.settings,
                   .endpoints = deps_.endpoints,
                   .port = port,
                   .ctx = scan.probeCtx,
                   .proxyDial = deps_.params.ProxyDial};
}

void NetworkScanner::probeOverPort22(Scan& scan) {
  lumber::Logger& logger = deps_.logger;
  logger.Debugf(kOver22.trying);
  if (auto client = GetSSHClient(target(scan, deps_.params.Port22), logger, nullptr, deps_.ssh); client.ok()) {
    scan.results.over22 = Probe(**client, kOver22, logger);
  }
  scan.results.Finished();
}

void NetworkScanner::probeOverPort443(Scan& scan) {
  lumber::Logger& logger = deps_.logger;
  logger.Debugf(kOver443.trying);
  if (auto client = GetSSHClient(target(scan, deps_.params.Port443), logger, nullptr, deps_.ssh); client.ok()) {
    scan.results.over443 = Probe(**client, kOver443, logger);
  } else if (!scan.probeCtx.Done()) {
    logger.Errorf("Unable to fetch ssh connection: %s", client.err().Error());
  }
  scan.results.Finished();
}

void NetworkScanner::probeOverWebSocket(Scan& scan) {
  lumber::Logger& logger = deps_.logger;
  logger.Debugf(kOverWS.trying);
  auto stream = DialWebSocket(scan.probeCtx, scan.settings, scan.dialDeadline);
  if (!stream.ok()) {
    webSocketDialFailed(scan, stream.err());
  } else {
    logger.Debugf("WSS connection was successful");
    auto client = GetSSHClient(target(scan, deps_.params.Port22), logger, std::move(*stream), deps_.ssh);
    if (client.ok()) {
      scan.results.overWS = Probe(**client, kOverWS, logger);
    } else if (!scan.probeCtx.Done()) {
      logger.Errorf("Unable to fetch ssh connection: %s", client.err().Error());
    }
  }
  scan.results.Finished();
}

void NetworkScanner::webSocketDialFailed(Scan& scan, const support::error& err) {
  // A dial that ends once the choice is due (stopped by it, or at its own
  // limit, which comes later) was still running at the choice: usable.
  bool failed = false;
  {
    std::lock_guard lock(scan.results.mu);
    failed = !scan.results.chosen && !scan.probeCtx.Done() && std::chrono::steady_clock::now() < scan.choiceDeadline;
    if (failed) scan.results.wsUsable = false;
  }
  if (!failed) return;
  deps_.logger.Errorf("Error while creating websocket connection %v", err);
  deps_.logger.Warnf("Websocket Mode not supported, switching to sse mode for monitoring tunnel connection");
  std::lock_guard lock(mu_);
  deps_.cfg.MonitoringMode = "sse";
}

NetworkScanner::Choice NetworkScanner::awaitChoice(const support::Context& ctx, Scan& scan, int probes) const {
  Results& results = scan.results;
  {
    auto wake = ctx.OnDone([&results] {
      std::lock_guard lock(results.mu);
      results.changed.notify_all();
    });
    std::unique_lock lock(results.mu);
    results.changed.wait_until(lock, scan.choiceDeadline, [&] { return results.finished == probes || ctx.Done(); });
    results.chosen = true;
  }
  // The choice reads the results once; a probe that ends later changes nothing.
  Choice choice{.over22 = results.over22, .over443 = results.over443, .overWS = results.overWS};
  std::lock_guard lock(results.mu);
  choice.wsUsable = results.wsUsable;
  return choice;
}

support::error NetworkScanner::recordChoice(const Choice& choice) {
  lumber::Logger& logger = deps_.logger;
  std::lock_guard lock(mu_);
  Config& chosen = deps_.cfg;
  if (choice.over22) {
    chosen.Mode = "ssh";
    chosen.SSHConnType = std::string(SSHConnTypes[0]);
  } else if (choice.over443) {
    chosen.Mode = "ssh";
    chosen.SSHConnType = std::string(SSHConnTypes[1]);
  } else if (choice.overWS) {
    chosen.Mode = "ssh";
    chosen.SSHConnType = std::string(SSHConnTypes[2]);
  } else if (choice.wsUsable) {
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

support::Result<std::unique_ptr<Stream>> NetworkScanner::DialWebSocket(
    const support::Context& ctx, const Config& settings, std::chrono::steady_clock::time_point deadline) const {
  QVX_TRY_ASSIGN(auto url, httpclient::ParseURL(deps_.endpoints.SSHEchoURL));
  if (url.scheme != "ws" && url.scheme != "wss") return support::Errorf("bad scheme %q", url.scheme);
  const std::string scheme = url.scheme == "wss" ? "https" : "http";
  const std::string port = url.port.empty() ? (scheme == "https" ? "443" : "80") : url.port;
  const std::string dialURL = scheme + "://" + url.host + ":" + port;
  // Rounded up, so that the connection's limit is never before the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  DialSpec spec{.url = dialURL, .connectTimeout = std::max(left, std::chrono::milliseconds(1)), .ctx = ctx};
  if (!settings.IngressOnly) {
    QVX_TRY_ASSIGN(const auto proxy, httpclient::PickProxy(scheme + "://" + url.HostPort(), deps_.env));
    if (proxy) spec.proxy = proxy->url;
  }
  QVX_TRY_ASSIGN(auto stream, Dial(spec));
  QVX_TRY(UpgradeWebSocket(*stream, url.HostPort(), url.path.empty() ? "/" : url.path, deadline));
  return stream;
}

}  // namespace quorvex::tunnelprobe
