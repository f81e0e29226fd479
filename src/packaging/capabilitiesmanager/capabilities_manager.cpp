/*
 * Keeps a lower-case table from alias to platform name. The table starts from the built-in rows
 * and is widened once, at construction, by the sentinel service's catalogue. Validate maps each
 * platformConfig entry's OS through the table, fills in browser defaults and applies the
 * mobile-device rules. It then rewrites runson and matrix.os from the completed entries, so
 * UpdateRunsOn has to run after ValidateCapabilities. The schema specialisations let the
 * catalogue's JSON decode into OSMapping and PlatformOSVersions.
 */
#include "packaging/capabilitiesmanager/capabilities_manager.h"

#include <optional>
#include <set>

#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "foundation/requests/requests.h"
#include "support/json_codec.h"
#include "support/strings.h"

namespace quorvex::capabilitiesmanager {

// The service's platform catalogue.
struct OSMapping {
  // Decoded with the catalogue but never read in this file; only the aliases feed the table.
  std::map<std::string, std::vector<support::Value>> PlatformToOSCompatibility;
  // Maps each platform name to the aliases that name it. Every alias becomes a table key that
  // points at its platform.
  std::map<std::string, std::vector<std::string>> PlatformToOSAliases;
};
struct PlatformOSVersions {
  // Empty when the body has no data member, and then the merge changes nothing.
  std::optional<OSMapping> Data;
  std::string Status;
};

}  // namespace quorvex::capabilitiesmanager

namespace quorvex::support::schema {

template <>
struct RecordSchema<capabilitiesmanager::OSMapping> {
  static std::string_view Name() { return "OSMapping"; }
  static std::span<const FieldDesc> Fields() {
    using R = capabilitiesmanager::OSMapping;
    // Each entry ties a member to its JSON key. Being static constexpr, the array outlives the
    // call, so the returned span stays valid.
    static constexpr FieldDesc kFields[] = {
        JsonField<&R::PlatformToOSCompatibility>("platformToOSCompatibility"),
        JsonField<&R::PlatformToOSAliases>("platformToOSAliases"),
    };
    return kFields;
  }
};

template <>
struct RecordSchema<capabilitiesmanager::PlatformOSVersions> {
  static std::string_view Name() { return "PlatformOSVersions"; }
  static std::span<const FieldDesc> Fields() {
    using R = capabilitiesmanager::PlatformOSVersions;
    static constexpr FieldDesc kFields[] = {JsonField<&R::Data>("data"), JsonField<&R::Status>("status")};
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::capabilitiesmanager {

namespace {

constexpr std::string_view kCatalogue = "/v1.0/os-versions-and-platform-config";

// A platform entry as the messages print it: its field values in order,
// separated by blanks, within braces.
std::string EntryText(const models::Platform& p) {
  // Capabilities print as "map[k:v ...]" in the map's order, after the eight plain fields.
  std::string caps = "map[";
  bool first = true;
  for (const auto& [key, value] : p.Capabilities) {
    if (!first) caps += " ";
    first = false;
    caps += key + ":" + value.String();
  }
  caps += "]";
  return "{" +
         support::Join({p.OS, p.BrowserName, p.BrowserVersion, p.DeviceName, p.PlatformOS, p.PlatformVersion,
                        p.IsRealDevice ? "true" : "false", p.IsAppAutomation ? "true" : "false", caps},
                       " ") +
         "}";
}

// The mobile-device rules; the first that fails gives its text.
support::error ValidateDeviceCapabilities(models::Platform& p) {
  // The checks run in this order: OS, device name, browser name (any name containing "chrome", in
  // any case), then browser version. An entry that passes is marked as a real device without app
  // automation.
  if (p.OS != "android" && p.OS != "ios") return support::New("deviceName is only supported for android and ios");
  if (p.DeviceName.empty()) return support::New("deviceName is required for mobile app automation");
  if (support::ToLower(p.BrowserName).find("chrome") == std::string::npos) {
    return support::New("web app automation is only supported for chrome");
  }
  if (!p.BrowserVersion.empty()) return support::New("browserVersion is not supported for deviceName");
  p.IsRealDevice = true;
  p.IsAppAutomation = false;
  return nullptr;
}

}  // namespace

const AliasTable& BuiltInAliases() {
  // Keys are lower case because every lookup lowers the user's text before searching.
  static const AliasTable kRows = {
      {"windows", "win"},     {"win", "win"},        {"win10", "win"},           {"windows 10", "win"},
      {"windows10", "win"},   {"win11", "win11"},    {"windows11", "win11"},     {"windows 11", "win11"},
      {"mac", "mac"},         {"macos", "mac"},      {"macos monterey", "mac"},  {"macos12", "mac"},
      {"macos12.0", "mac"},   {"macos 12", "mac"},   {"macos ventura", "mac13"}, {"macos13", "mac13"},
      {"macos13.0", "mac13"}, {"macos 13", "mac13"}, {"linux", "linux"},         {"android", "android"},
      {"ios", "ios"},
  };
  return kRows;
}

CapabilitiesManager::CapabilitiesManager(Deps deps) : deps_(deps), aliases_(BuiltInAliases()) {
  // The network request is made in the constructor, so the table is final once construction ends.
  mergeServiceAliases();
}

void CapabilitiesManager::mergeServiceAliases() {
  const config::Config& cfg = deps_.cfg;
  auto base = global::Endpoint(global::SENTINEL_HOST, cfg.Env);
  // An unknown environment keeps only the built-in rows.
  if (!base) return;
  // Any failure leaves the built-in rows: the catalogue only widens them.
  auto body = deps_.requester.FetchAPIResponseWithBasicAuth(deps_.ctx, *base, kCatalogue, cfg.User, cfg.Key);
  if (!body.ok()) return;
  PlatformOSVersions catalogue;
  if (support::FromServiceJson(*body, catalogue) || !catalogue.Data) return;
  for (const auto& [platform, aliases] : catalogue.Data->PlatformToOSAliases) {
    // A service alias replaces a built-in row that has the same key.
    for (const auto& alias : aliases) aliases_[alias] = platform;
  }
}

std::optional<std::string> CapabilitiesManager::OSName(const std::string& alias) const {
  // The lookup ignores case; for example, "Windows 10" finds "win".
  auto found = aliases_.find(support::ToLower(alias));
  if (found == aliases_.end()) return std::nullopt;
  return found->second;
}

support::error CapabilitiesManager::Validate(models::ZentrailYamlConfig& model) {
  QVX_TRY(ValidateCapabilities(model));
  return UpdateRunsOn(model);
}

support::error CapabilitiesManager::ValidateCapabilities(models::ZentrailYamlConfig& model) const {
  if (!model.PlatformConfig) return nullptr;
  auto& platforms = model.PlatformConfig->Platform;
  if (platforms.empty()) return support::New("no platform provided");
  for (auto& entry : platforms) {
    // Worked on a copy: a failing entry leaves the model's entry as it was.
    models::Platform p = entry;
    if (!p.OS.empty()) {
      auto found = aliases_.find(support::ToLower(p.OS));
      if (found == aliases_.end()) {
        std::set<std::string> names;
        // The list offered is the distinct platform names, sorted by the set, not the aliases.
        for (const auto& [alias, os] : aliases_) names.insert(os);
        return support::New(
            "invalid OS provided: " + p.OS + " for platform - " + EntryText(p) + ". Valid OS list - [" +
            support::EscapeControlCharacters(support::Join(std::vector<std::string>(names.begin(), names.end()), " ")) +
            "]");
      }
      p.OS = found->second;
    } else {
      // With no OS given, a device name is an error; without one, the OS defaults to "win".
      if (!p.DeviceName.empty()) return support::New("os is required for web app automation");
      p.OS = "win";
      deps_.logger.Debugf("OS is not provided, defaulting to %s", p.OS);
    }
    // PlatformOS keeps the mapped OS, even though OS is later changed to "linux" for devices.
    p.PlatformOS = p.OS;
    if (p.BrowserName.empty()) {
      p.BrowserName = "chrome";
      deps_.logger.Debugf("Browser name is not provided, defaulting to %s", p.BrowserName);
    }
    // Android or iOS takes the device path even with no device name, and then fails for lack of
    // one. The browser name defaults to chrome before this, so a missing name passes the chrome
    // rule.
    if (!p.DeviceName.empty() || p.OS == "android" || p.OS == "ios") {
      QVX_TRY(ValidateDeviceCapabilities(p));
      p.OS = "linux";
    }
    // The version is defaulted only after the device rules, so a device entry without a version
    // passes them and still ends up as "latest".
    if (p.BrowserVersion.empty()) {
      p.BrowserVersion = "latest";
      deps_.logger.Debugf("Browser version is not provided, defaulting to %s", p.BrowserVersion);
    }
    entry = std::move(p);
  }
  return nullptr;
}

support::error CapabilitiesManager::UpdateRunsOn(models::ZentrailYamlConfig& model) {
  model.Runson = "${matrix.os}";
  // Any matrix.os key already present is refused, even an empty one.
  if (model.Matrix.count("os")) return support::New("matrix.os is not supported with platformConfig");
  // operator[] creates the key, so without platformConfig matrix.os is left as an empty list.
  auto& os = model.Matrix["os"];
  if (model.PlatformConfig) {
    for (const auto& entry : model.PlatformConfig->Platform)
      os.push_back(entry.DeviceName.empty() ? entry.OS : "linux");
  }
  return nullptr;
}

}  // namespace quorvex::capabilitiesmanager
