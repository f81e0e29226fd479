/*
 * Decides whether a URL's host is private, in two ways. The remote checker puts the URL into a
 * one-element request, described to the JSON codec by the schema registrations below, and sends it
 * with retries. It then copies the first entry of the decoded answer into an
 * analysis::URLAnalyzeResult. The local checker parses the URL, resolves its host and tests each
 * address against a block table that is built once on first use. Its results are cached per host
 * name under a mutex.
 */
#include "analyzer/urlcheck/urlcheck.h"

#include "analyzer/analysis/engine.h"
#include "foundation/httpclient/url.h"
#include "support/defer.h"
#include "support/format.h"
#include "support/json_codec.h"

namespace quorvex::urlcheck {

namespace {

// An entry of the service's answer.
struct remoteResult {
  std::string URL;
  std::string HostName;
  bool IsPrivate = false;
  bool IsInAccessible = false;

  // Used by the %+v log line in the remote Analyze. The URL goes through LoggableURL; the other
  // fields are printed as they are.
  std::string String() const {
    return support::Sprintf("{URL:%s HostName:%s IsPrivate:%t IsInAccessible:%t}", analysis::LoggableURL(URL), HostName,
                            IsPrivate, IsInAccessible);
  }
};

struct URLAnalyzeRequest {
  std::vector<std::string> URLs;
};

struct URLAnalyzeResponse {
  std::vector<remoteResult> Analyzed;
};

}  // namespace

}  // namespace quorvex::urlcheck

namespace quorvex::support::schema {

// Maps the service's JSON keys onto remoteResult's fields, so that FromServiceJson can fill the
// entries of an answer.
template <>
struct RecordSchema<urlcheck::remoteResult> {
  static std::string_view Name() { return "URLAnalyzeResult"; }
  static std::span<const FieldDesc> Fields() {
    using urlcheck::remoteResult;
    static constexpr FieldDesc kFields[] = {
        JsonField<&remoteResult::URL>("url"),
        JsonField<&remoteResult::HostName>("hostName"),
        JsonField<&remoteResult::IsPrivate>("isPrivate"),
        JsonField<&remoteResult::IsInAccessible>("isInAccessible"),
    };
    return kFields;
  }
};

template <>
struct RecordSchema<urlcheck::URLAnalyzeRequest> {
  static std::string_view Name() { return "URLAnalyzeRequest"; }
  static std::span<const FieldDesc> Fields() {
    static constexpr FieldDesc kFields[] = {JsonField<&urlcheck::URLAnalyzeRequest::URLs>("urls")};
    return kFields;
  }
};

template <>
struct RecordSchema<urlcheck::URLAnalyzeResponse> {
  static std::string_view Name() { return "URLAnalyzeResponse"; }
  static std::span<const FieldDesc> Fields() {
    static constexpr FieldDesc kFields[] = {JsonField<&urlcheck::URLAnalyzeResponse::Analyzed>("analyzed")};
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::urlcheck {

namespace {

// A base address and a prefix length in bits.
struct Block {
  platform::IPAddress base;
  int bits;
};

// IsPrivateAddress calls this once and keeps the result in a static. Each base is parsed from its
// text form.
std::vector<Block> PrivateBlocks() {
  std::vector<Block> blocks;
  for (auto [text, bits] : std::initializer_list<std::pair<const char*, int>>{{"127.0.0.0", 8},
                                                                              {"10.0.0.0", 8},
                                                                              {"100.64.0.0", 10},
                                                                              {"172.16.0.0", 12},
                                                                              {"192.0.0.0", 24},
                                                                              {"192.0.2.0", 24},
                                                                              {"192.168.0.0", 16},
                                                                              {"198.18.0.0", 15},
                                                                              {"198.51.100.0", 24},
                                                                              {"203.0.113.0", 24},
                                                                              {"240.0.0.0", 4},
                                                                              {"::1", 128},
                                                                              {"fc00::", 7},
                                                                              {"fe80::", 10}}) {
    blocks.push_back(Block{*platform::ParseIPAddress(text), bits});
  }
  return blocks;
}

bool InBlock(const platform::IPAddress& ip, const Block& block) {
  // An IPv4 address never falls inside an IPv6 block, and an IPv6 address never falls inside an
  // IPv4 block.
  if (ip.v4 != block.base.v4) return false;
  int bits = block.bits;
  for (size_t i = 0; bits > 0; ++i, bits -= 8) {
    const uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((ip.bytes[i] & mask) != (block.base.bytes[i] & mask)) return false;
  }
  return true;
}

}  // namespace

bool IsPrivateAddress(const platform::IPAddress& ip) {
  // Built on the first call. Initialising a function-local static is thread-safe in C++, so
  // concurrent first calls share one table.
  static const std::vector<Block> blocks = PrivateBlocks();
  for (const auto& block : blocks) {
    if (InBlock(ip, block)) return true;
  }
  return false;
}

// Errors from Run or from decoding are passed back unchanged through the TRY macros. An answer
// with no entries is an error of its own.
support::Result<analysis::URLAnalyzeResult> URLAnalyzerRemote::Analyze(const support::Context& ctx,
                                                                       const std::string& url) {
  const std::string shown = analysis::LoggableURL(url);
  deps_.logger.Infof("started analyzing: %s", shown);
  // Logs the end on every return path, including errors.
  support::Defer done([&] { deps_.logger.Infof("done analyzing: %s", shown); });

  Request request;
  request.Method = "GET";
  request.URL = deps_.config.AnalyzerURL;
  // The URL travels in the body of the GET, as the only element of the urls list.
  request.Data = support::ToJson(URLAnalyzeRequest{{url}});
  request.WithBackoff = true;
  request.Auth = deps_.config.Auth;
  QVX_TRY_ASSIGN(auto data, Run(ctx, request, deps_.clients, deps_.backoff));
  URLAnalyzeResponse response;
  QVX_TRY(support::FromServiceJson(data, response));
  if (response.Analyzed.empty()) return support::New("no analysis in the answer");

  // Only the first entry is read; any further entries are ignored.
  const remoteResult& entry = response.Analyzed.front();
  analysis::URLAnalyzeResult result;
  result.HostName = entry.HostName;
  result.IsPrivate = entry.IsPrivate;
  result.IsInAccessible = entry.IsInAccessible;
  // An entry URL that does not parse leaves result.URL unset rather than failing the call.
  if (httpclient::ParseURL(entry.URL).ok()) result.URL = entry.URL;
  // A copy made for logging only, so the returned result keeps the full URL.
  analysis::URLAnalyzeResult shownResult = result;
  if (shownResult.URL) shownResult.URL = analysis::LoggableURL(*shownResult.URL);
  deps_.logger.Infof("analyzed: %s, res: %+v -- %+v", shown, entry, shownResult);
  return result;
}

// A URL that does not parse is an error before the cache is consulted. The lock is not held during
// the lookup, so two calls for the same uncached host may both resolve it, and the later store
// wins. A failed lookup returns before storing, so the next call tries again.
support::Result<analysis::URLAnalyzeResult> URLAnalyzerLocal::Analyze(const support::Context& ctx,
                                                                      const std::string& url) {
  QVX_TRY_ASSIGN(auto parsed, httpclient::ParseURL(url));
  const std::string host = parsed.Hostname();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The cache is keyed by host only. A second URL on the same host gets the stored result,
    // including the URL of the call that stored it.
    if (auto it = resultCache_.find(host); it != resultCache_.end()) return it->second;
  }
  QVX_TRY_ASSIGN(auto addresses, deps_.resolver.Lookup(ctx, host, deps_.lookupLimit));
  analysis::URLAnalyzeResult result;
  result.URL = url;
  result.HostName = host;
  // One private address is enough. With no addresses, IsPrivate stays false.
  for (const auto& ip : addresses) {
    if (IsPrivateAddress(ip)) {
      result.IsPrivate = true;
      break;
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  resultCache_[host] = result;
  return result;
}

}  // namespace quorvex::urlcheck
