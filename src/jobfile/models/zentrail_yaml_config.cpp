/*
 * Implements the model's computed accessors and the variable pre-pass: tunnel sizing from the
 * matrix, concurrency and tests per tunnel, counts of discovered tests and pre-stages, conversion
 * of flat discovery results into rows, matrix references in artefact names, and the flattening of
 * variables into text lists. Only ConvertToTestDiscoveryV2 changes the model. GetTunnelCount reads
 * no tunnelOpts itself; the caller passes the per-tunnel figure.
 */
#include "jobfile/models/zentrail_yaml_config.h"

#include <algorithm>
#include <cmath>

#include "jobfile/models/service_records.h"

namespace quorvex::models {

namespace {
constexpr int kDefaultTestsPerTunnel = 10;
constexpr int kMaxTunnels = 10;
constexpr int kTunnelNameLength = 16;
}  // namespace

bool ZentrailYamlConfig::IsDependentScenariosEnabled() const {
  auto it = TestDiscovery.find("dependentScenariosJsonPaths");
  return it != TestDiscovery.end() && it->second.IsList() && !it->second.AsList().empty();
}

int64_t ZentrailYamlConfig::GetTestsPerTunnel() const {
  auto it = TunnelOpts.find("testsPerTunnel");
  // A missing key or a non-integer value, such as the text "5", gives the default of 10.
  if (it == TunnelOpts.end() || !it->second.IsInt()) return kDefaultTestsPerTunnel;
  return it->second.AsInt();
}

int ZentrailYamlConfig::GetTunnelCount(int64_t testsPerTunnel) const {
  double tasks = 1;
  if (!Matrix.empty()) {
    // Tasks start at 1, so an empty matrix leaves them at 1, and a key with no values makes them 0
    // and the count 0.
    for (const auto& [key, values] : Matrix) tasks *= static_cast<double>(values.size());
  }
  // Discovered rows, when there are any, replace concurrency as the multiplier.
  if (!TestDiscoveryResult2D.empty()) {
    tasks *= static_cast<double>(TestDiscoveryResult2D.size());
  } else if (Concurrency >= 1) {
    tasks *= static_cast<double>(Concurrency);
  }
  double perTunnel = testsPerTunnel < 1 ? kDefaultTestsPerTunnel : static_cast<double>(testsPerTunnel);
  double cap = kMaxTunnels;
  if (Concurrency >= 1) {
    cap = std::min(std::ceil(static_cast<double>(Concurrency) / perTunnel), static_cast<double>(kMaxTunnels));
  }
  // Example: matrix os:[a,b] and browser:[x,y,z] give 6 tasks; no rows and Concurrency 4 give 24;
  // 24/10 rounds up to 3, but the cap is ceil(4/10)=1, so 1 tunnel.
  return static_cast<int>(std::min(std::ceil(tasks / perTunnel), cap));
}

TextList ZentrailYamlConfig::GetTunnelNames(const std::function<std::string(int)>& randSeq) const {
  // Only the first name is used; later names are ignored.
  if (!TunnelNames.empty()) return {TunnelNames.front()};
  return {randSeq(kTunnelNameLength)};
}

int ZentrailYamlConfig::TotalDiscoveredTests() const {
  // Version-0.3 results win; the rows are summed only when they are empty.
  if (!TestDiscoveryResultV3.empty()) return static_cast<int>(TestDiscoveryResultV3.size());
  size_t total = 0;
  for (const auto& row : TestDiscoveryResult2D) total += row.size();
  return static_cast<int>(total);
}

int ZentrailYamlConfig::TotalPreStagesPerTask() const {
  // Example: two data files, runtimes and pre give 2+1+1+1 = 5.
  int stages = static_cast<int>(DataJSONPath.size()) + 1;
  if (!Runtime.empty()) ++stages;
  if (!Pre.empty()) ++stages;
  return stages;
}

void ZentrailYamlConfig::ConvertToTestDiscoveryV2() {
  // Appends without clearing, so a second call duplicates every row.
  for (const auto& test : TestDiscoveryResult) TestDiscoveryResult2D.push_back({test});
}

std::pair<bool, bool> ZentrailYamlConfig::HasVariableArtefactName() const {
  bool unmatched = false;
  for (const auto& artefact : UploadArtefacts) {
    auto dollar = artefact.Name.find('$');
    if (dollar == std::string::npos) continue;
    // Everything after the first `$`, later `$` signs included.
    std::string reference = artefact.Name.substr(dollar + 1);
    // "log-$os" looks up "os"; the first match returns at once, even after unmatched names.
    if (Matrix.count(reference) != 0) return {true, false};
    unmatched = true;
  }
  return {false, unmatched};
}

TextList YamlPreProcessPayload::VarsWithBackwardSupport(const std::string& name) const {
  auto it = Vars.find(name);
  if (it == Vars.end()) return {};
  const support::Value& value = it->second;
  if (value.IsString()) return {value.AsString()};
  if (value.IsList()) {
    // A list gives its items, each a text as written or else in its default
    // text form: [chrome, null] gives "chrome" and "<nil>".
    TextList texts;
    for (const auto& item : value.AsList()) texts.push_back(item.IsString() ? item.AsString() : item.String());
    return texts;
  }
  // Any other value, such as a number, becomes a single text in its default form.
  return {value.String()};
}

std::map<std::string, TextList> YamlPreProcessPayload::AllVarsWithBackwardSupport() const {
  std::map<std::string, TextList> all;
  for (const auto& [name, value] : Vars) all[name] = VarsWithBackwardSupport(name);
  return all;
}

AnyMap YamlPreProcessPayload::OldVars(const std::map<std::string, TextList>& vars) {
  AnyMap out;
  for (const auto& [name, texts] : vars) out[name] = support::Value(texts);
  return out;
}

std::string DefaultProjectConfig::GetDigestSASUrl() const {
  // The URL is given only when the base path and the digest path are also set.
  if (BasePath.empty() || DigestPath.empty() || DigestSASURL.empty()) return {};
  return DigestSASURL;
}

}  // namespace quorvex::models
