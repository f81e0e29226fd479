// The two URL checkers: the remote one asks the service about the URL's host
// from the service's side; the local one resolves the host on this machine and
// tests its addresses against the private and reserved address blocks.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "analyzer/analysis/interfaces.h"
#include "analyzer/analysis/logger.h"
#include "analyzer/urlcheck/request.h"
#include "foundation/httpclient/client.h"
#include "platform/address_lookup.h"

namespace quorvex::urlcheck {

struct URLAnalyzerRemoteConfig {
  std::string AnalyzerURL;
  URLAuth Auth;
};

struct AnalyzerConfig {
  std::string AnalyzerType;  // "remote" or "local"
  std::optional<URLAnalyzerRemoteConfig> Remote;
};

class URLAnalyzerRemote final : public analysis::URLAnalyzer {
 public:
  struct Deps {
    URLAnalyzerRemoteConfig config;
    analysis::Logger& logger;
    const httpclient::ClientFactory& clients;
    Backoff backoff = {};
  };
  explicit URLAnalyzerRemote(Deps deps) : deps_(std::move(deps)) {}

  // One GET with {"urls": [url]} as its JSON body, retried with back-off.
  support::Result<analysis::URLAnalyzeResult> Analyze(const support::Context& ctx, const std::string& url) override;

 private:
  Deps deps_;
};

class URLAnalyzerLocal final : public analysis::URLAnalyzer {
 public:
  struct Deps {
    const platform::AddressResolver& resolver;
    std::chrono::milliseconds lookupLimit{std::chrono::seconds(5)};
  };
  explicit URLAnalyzerLocal(Deps deps) : deps_(deps) {}

  // Hosts are looked up once per checker; failed look-ups are not kept.
  support::Result<analysis::URLAnalyzeResult> Analyze(const support::Context& ctx, const std::string& url) override;

 private:
  Deps deps_;
  std::mutex mu_;
  std::map<std::string, analysis::URLAnalyzeResult> resultCache_;
};

// True when the address lies in one of the private or reserved blocks.
bool IsPrivateAddress(const platform::IPAddress& ip);

}  // namespace quorvex::urlcheck
