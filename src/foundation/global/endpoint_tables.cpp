// Reading and start-up rewriting of the endpoint tables, and the run's
// environment name, all under the store's one lock.
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "foundation/global/endpoint_store.h"
#include "foundation/global/global.h"
#include "platform/system.h"

namespace quorvex::global {

namespace detail {

// A function-local static is constructed once, and C++ makes that construction thread-safe. The
// first call therefore runs BuiltIn, and every later call returns the same store.
Store& TheStore() {
  static Store store;
  return store;
}

}  // namespace detail

// A fixed list built once and kept apart from the store, so a table added later through
// SetEndpoint does not appear in it. It holds 26 names, one for each service table that BuiltIn
// adds.
const std::vector<std::string>& ServiceTableNames() {
  static const std::vector<std::string> names = {std::string(RECEPTION_HOST),
                                                 std::string(KRVA_HOST),
                                                 std::string(DISPATCHER_HOST),
                                                 std::string(SENTINEL_HOST),
                                                 std::string(LOGISTICS_HOST),
                                                 std::string(MOBILE_API_HOST),
                                                 std::string(ORCHESTRATOR_HOST),
                                                 std::string(FRONTEND_HOST),
                                                 std::string(DASHBOARD_HOST),
                                                 std::string(APP_BUILD_URL),
                                                 std::string(MOBILE_SESSION_LOG_URL),
                                                 std::string(MOBILE_JUNIT_REPORT_URL),
                                                 std::string(TUNNEL_ENV),
                                                 std::string(TUNNEL_HOST),
                                                 std::string(APP_UPLOAD_HOST),
                                                 std::string(XCUI_TESTS_URL),
                                                 std::string(JavaRunnerDownloadLink),
                                                 std::string(XKQ_HOST),
                                                 std::string(JavaRunnerV2DownloadLink),
                                                 std::string(CsharpRunnerDownloadLink),
                                                 std::string(JavascriptRunnerDownloadLink),
                                                 std::string(STORAGE_HOST),
                                                 std::string(DOWNLOADS_HOST),
                                                 std::string(DOWNLOADS_ALT_HOST),
                                                 std::string(ProvarDownloadLink),
                                                 std::string(AntDownloadLink)};
  return names;
}

// These are the eight download tables that BuiltIn builds with AddDownload.
const std::vector<std::string>& DownloadTableNames() {
  static const std::vector<std::string> names = {
      std::string(BinaryDownloadLink),           std::string(FennickBinaryDownloadLink),
      std::string(FennickSecondaryDownloadLink), std::string(FennickTertiaryDownloadLink),
      std::string(AzcopyBinaryDownloadLink),     std::string(AzcopySecondaryDownloadLink),
      std::string(AzcopyTertiaryDownloadLink),   std::string(TunnelDownloadLink)};
  return names;
}

// The shared lock lets readers run together and shuts out the rewriting functions below. Because
// the store's maps compare with std::less<>, the string_view keys are looked up without building
// strings. An unknown table or environment, such as "preprod" in STORAGE_HOST, gives nullopt.
std::optional<std::string> Endpoint(std::string_view table, std::string_view env) {
  detail::Store& s = detail::TheStore();
  std::shared_lock lock(s.mu);
  auto t = s.tables.service.find(table);
  if (t == s.tables.service.end()) return std::nullopt;
  auto e = t->second.find(env);
  if (e == t->second.end()) return std::nullopt;
  // Render builds a new string while the lock is held, so the result stays valid after a later
  // replacement.
  return e->second.Render();
}

std::optional<std::string> DownloadLink(std::string_view table, std::string_view env, std::string_view key) {
  detail::Store& s = detail::TheStore();
  std::shared_lock lock(s.mu);
  auto t = s.tables.downloads.find(table);
  if (t == s.tables.downloads.end()) return std::nullopt;
  auto e = t->second.find(env);
  if (e == t->second.end()) return std::nullopt;
  auto k = e->second.find(key);
  if (k == e->second.end()) return std::nullopt;
  // Nothing comes back unless the table, then the environment, then the platform key are all
  // present.
  return k->second.Render();
}

// True as soon as the table has the environment, whatever keys it holds.
bool HasDownloadEnv(std::string_view table, std::string_view env) {
  detail::Store& s = detail::TheStore();
  std::shared_lock lock(s.mu);
  auto t = s.tables.downloads.find(table);
  return t != s.tables.downloads.end() && t->second.find(env) != t->second.end();
}

// Returns a rendered copy. An unknown table gives an empty map, the same as a table with no
// environments.
std::map<std::string, std::map<std::string, std::string>> DownloadTable(std::string_view table) {
  detail::Store& s = detail::TheStore();
  std::shared_lock lock(s.mu);
  std::map<std::string, std::map<std::string, std::string>> out;
  if (auto t = s.tables.downloads.find(table); t != s.tables.downloads.end()) {
    for (const auto& [env, keys] : t->second) {
      for (const auto& [key, entry] : keys) out[env][key] = entry.Render();
    }
  }
  return out;
}

// This is the "os/arch" form used as keys by the helper and tunnel download tables.
std::string PlatformKey() {
  return platform::OSName() + "/" + platform::ArchName();
}

// Matches the OS-only keys of BinaryDownloadLink.
std::string PlatformOSKey() {
  return platform::OSName();
}

std::string DevFrontendHostTemplate() {
  detail::Store& s = detail::TheStore();
  std::shared_lock lock(s.mu);
  return s.tables.devFrontendHostTemplate;
}

// operator[] creates the table or the environment when it is missing. The new entry is a plain
// host with an empty path and no user part, so Render returns the value exactly as given, even
// where the entry it replaces inserted "%s:%s@".
void SetEndpoint(std::string_view table, std::string_view env, std::string value) {
  detail::Store& s = detail::TheStore();
  std::unique_lock lock(s.mu);
  s.tables.service[std::string(table)][std::string(env)] = detail::At(std::move(value));
}

// Unlike SetEndpoint, this never adds anything. It returns false, changing nothing, when the table
// or the environment is unknown.
bool ReplaceEndpoint(std::string_view table, std::string_view env, std::string value) {
  detail::Store& s = detail::TheStore();
  std::unique_lock lock(s.mu);
  auto t = s.tables.service.find(table);
  if (t == s.tables.service.end()) return false;
  auto e = t->second.find(env);
  if (e == t->second.end()) return false;
  e->second = detail::At(std::move(value));
  return true;
}

// An unknown table is a no-op. Every environment already in the table gets the value, each one in
// its own copy built by At, and no environment is added.
void ReplaceEveryEndpoint(std::string_view table, const std::string& value) {
  detail::Store& s = detail::TheStore();
  std::unique_lock lock(s.mu);
  auto t = s.tables.service.find(table);
  if (t == s.tables.service.end()) return;
  for (auto& [env, entry] : t->second) entry = detail::At(value);
}

}  // namespace quorvex::global
