/*
 * Checks a job's region config against the service's catalogue of region queues and fills in the
 * names it finds. Validate first sets default platforms and applies the local rules. It then
 * fetches the catalogue's `data` once through makeRequest and hands that same value to both
 * walkers. Each walker descends platform, then region, then the OS key or "storage". The config is
 * completed in place, so a failure partway leaves the queue names set before it.
 */
#include "foundation/regionmanager/region_manager.h"

#include <set>

#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/client.h"
#include "foundation/lumber/logger.h"
#include "foundation/regionmanager/region_texts.h"
#include "support/format.h"
#include "support/json_node.h"
#include "support/strings.h"

namespace quorvex::regionmanager {
namespace {

// The catalogue's entry under `key` when it holds a mapping. An entry of any
// other shape counts as absent, so the lookup fails with its own "not
// supported" text instead of going on with a value the service never meant.
const support::Value* FindSection(const support::Value& parent, const std::string& key) {
  const support::Value* child = parent.Find(key);
  return child != nullptr && child->IsMap() ? child : nullptr;
}

// Returns the entry under `key` only when it is a string. A name of any other shape counts as
// absent, so the caller reports the OS or storage as unsupported.
const support::Value* FindText(const support::Value& parent, const std::string& key) {
  const support::Value* child = parent.Find(key);
  return child != nullptr && child->IsString() ? child : nullptr;
}

// Catalogue keys are matched trimmed and lower-cased: a platform written " Azure " looks up
// "azure".
std::string Key(std::string_view name) {
  return support::ToLower(support::TrimSpace(name));
}

// Stripped from the end of a queue name before it is stored: "jobs.fifo" becomes "jobs".
constexpr std::string_view kFifoSuffix = ".fifo";

}  // namespace

Region::Region(Deps deps) : cfg_(deps.cfg), logger_(deps.logger), clients_(deps.clients), timeout_(deps.timeout) {}

support::error Region::Validate(const support::Context& ctx, Config& config) {
  for (auto& vm : config.VM) {
    // Defaults are applied before the early return, so even a config that configures nothing
    // leaves with its platforms set.
    if (vm.Platform.empty()) vm.Platform = kDefaultPlatform;
  }
  config.Storage.Platform = kDefaultPlatform;
  if (config.VM.empty() && !config.Storage.Enabled) return nullptr;

  // The local rules run before any network call, so a malformed config or an on-premises run fails
  // without a request.
  if (auto err = validateBasicConfig(config)) return support::Errorf(texts::kBasicRules, err);

  std::string provided;
  // Only machine entries go into the debug line; every entry ends with ", ", the last one
  // included.
  for (const auto& vm : config.VM) {
    provided += "Region: " + vm.Region + ", Platform: " + vm.Platform + ", OS: " + vm.OS + ", ";
  }
  logger_.Debugf(texts::kProvided, provided);

  QVX_TRY_ASSIGN(const support::Value catalogue, makeRequest(ctx));
  // Machines are walked before storage, so a machine failure leaves the storage name unfilled.
  QVX_TRY(validateRegionQueue(catalogue, config));
  QVX_TRY(validateStorageRegion(catalogue, config));
  logger_.Debugf(texts::kValidated);
  return nullptr;
}

support::error Region::validateBasicConfig(const Config& config) const {
  // Operating systems must be distinct across all machine entries, compared as written, whatever
  // their regions: two entries with OS "linux" fail even in different regions.
  std::set<std::string> seen;
  for (const auto& vm : config.VM) {
    if (vm.Region.empty()) return support::New(std::string(texts::kRegionEmpty));
    if (vm.OS.empty()) return support::New(std::string(texts::kOSEmpty));
    if (!seen.insert(vm.OS).second) return support::Errorf(texts::kDuplicateOS, vm.OS);
  }
  // The on-premises rule comes after the entry checks, so an empty region, empty OS or duplicate
  // OS is reported first.
  if (global::IsOnPrem) return support::New(std::string(texts::kOnPrem));
  return nullptr;
}

support::Result<support::Value> Region::makeRequest(const support::Context& ctx) const {
  // Without a table entry the base stays empty and the request fails.
  const std::string base = global::Endpoint(global::SENTINEL_HOST, cfg_.Env).value_or("");
  httpclient::Request req;
  req.url = base + std::string(kQueuesPath);
  req.headers = {{"Content-Type", "application/json"}};
  req.basicAuth = httpclient::BasicAuth{cfg_.User, cfg_.Key};
  req.ctx = ctx;
  QVX_TRY_ASSIGN(const auto resp, clients_.RetriableClient(timeout_).Do(req));

  // A body that does not decode is not a failure of its own: it has no
  // `data`, and that is what fails.
  support::Value data;
  if (resp.status == 200) {
    auto document = support::ParseJsonNode(resp.body, support::IllFormedText::kReplace);
    if (document.ok() && document->is_object()) {
      if (const auto* member = support::FindMemberFold(*document, "data")) data = support::JsonToValue(*member);
    }
  }
  // A status other than 200 and a missing `data` both give the same text, which carries no status.
  if (resp.status != 200 || data.IsNull()) return support::New(std::string(texts::kFetchFailed));
  return data;
}

support::error Region::validateRegionQueue(const support::Value& catalogue, Config& config) const {
  for (auto& vm : config.VM) {
    // Platform and OS are normalised for lookup, but the machine region is not. For Platform
    // "Azure", Region "eastus" and OS "Linux", the lookup path is azure, eastus, linux.
    const support::Value* platform = FindSection(catalogue, Key(vm.Platform));
    if (platform == nullptr) return support::Errorf(texts::kPlatformUnsupported, vm.Platform);
    const support::Value* region = FindSection(*platform, vm.Region);
    if (region == nullptr) return support::Errorf(texts::kRegionUnsupported, vm.Region, vm.Platform);
    const support::Value* queue = FindText(*region, Key(vm.OS));
    if (queue == nullptr) return support::Errorf(texts::kOSUnsupported, vm.OS, vm.Region);
    std::string name = queue->AsString();
    if (name.ends_with(kFifoSuffix)) name.resize(name.size() - kFifoSuffix.size());
    // The loop stops at the first unsupported entry; entries before it keep their new queue names.
    vm.QueueName = name;
  }
  return nullptr;
}

support::error Region::validateStorageRegion(const support::Value& catalogue, Config& config) const {
  StorageConfig& storage = config.Storage;
  if (!storage.Enabled) {
    // Disabled storage is emptied completely, including the platform Validate set, so it travels
    // blank.
    storage.reset();
    return nullptr;
  }
  // Unlike machine regions, the storage region is trimmed and lower-cased, and the error texts
  // show this normalised form.
  const std::string region = Key(storage.Region);
  if (region.empty()) return support::New(std::string(texts::kStorageRegionEmpty));
  // Enabled storage must end up named: a catalogue without the storage's
  // platform would otherwise send it out unnamed.
  const std::string platformKey = Key(storage.Platform);
  const support::Value* platform = FindSection(catalogue, platformKey);
  if (platform == nullptr) return support::Errorf(texts::kPlatformUnsupported, platformKey);
  const support::Value* regionEntry = FindSection(*platform, region);
  if (regionEntry == nullptr) return support::Errorf(texts::kRegionUnsupported, region, platformKey);
  // The storage name sits under the fixed key "storage" in the region's entry, beside the OS queue
  // names.
  const support::Value* name = FindText(*regionEntry, "storage");
  if (name == nullptr) return support::Errorf(texts::kStorageUnsupported, region);
  storage.Name = name->AsString();
  return nullptr;
}

}  // namespace quorvex::regionmanager
