/*
 * Holds the process-wide URL tables for every service and download, keyed by environment, along
 * with help texts and shared lists. One lazily built Store keeps the tables, the current
 * environment name and a shared_mutex: readers take a shared lock and render an entry into a new
 * string, and writers take an exclusive lock. The tables start from BuiltIn(). LoadHostsOverrides
 * validates a JSON hosts file, rebuilds the tables from BuiltIn(), applies the hosts off-lock and
 * only then swaps them in, so a bad file leaves everything unchanged. Each Entry keeps host and
 * path apart, so an override swaps the host while paths and placeholders stay.
 */
#include "foundation/global/global.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "foundation/terminal/terminal_helper.h"
#include "platform/system.h"
#include "support/format.h"

namespace quorvex::global {

// These switches are atomics kept outside the Store, so threads can set and read them without
// taking the Store's mutex.
std::atomic<bool> IsOnPrem{false};
std::atomic<bool> OnPremHostSet{false};
std::atomic<bool> MobileDCEnabled{false};
std::atomic<bool> SSEEnabled{false};
std::atomic<bool> AzureSDKEnabled{false};
std::atomic<bool> FileLockEnabled{false};

namespace {

// One entry: a replaceable host part followed by a fixed path. Entries whose
// URL carries user information get "%s:%s@" put in after the host's scheme.
// Literal entries (the tunnel environment names) hold no host at all.
struct Entry {
  // Scheme and host, possibly with a path prefix; for a literal entry this is the whole value.
  // ApplyHosts replaces only this part.
  std::string host;
  // Appended unchanged after the host; it may hold "%s" placeholders that callers fill.
  std::string path;
  // When true, Render puts two "%s" placeholders for user information in front of the host.
  bool userInfo = false;
  // A literal entry is rendered verbatim and is never touched by ApplyHosts.
  bool literal = false;

  std::string Render() const {
    if (literal || !userInfo) return host + path;
    const auto scheme = host.find("://");
    if (scheme == std::string::npos) return "%s:%s@" + host + path;
    // scheme + 3 steps past "://", so the user information lands between the scheme and the host
    // name.
    return host.substr(0, scheme + 3) + "%s:%s@" + host.substr(scheme + 3) + path;
  }
};

using EnvEntries = std::map<std::string, Entry, std::less<>>;
using KeyEntries = std::map<std::string, Entry, std::less<>>;
using EnvKeyEntries = std::map<std::string, KeyEntries, std::less<>>;

// service maps table name to environment to Entry. downloads adds one more level, a platform key
// under each environment.
struct Tables {
  std::map<std::string, EnvEntries, std::less<>> service;
  std::map<std::string, EnvKeyEntries, std::less<>> downloads;
  // Starts as kDevAPITemplate with one "%s". A hosts file's dev RECEPTION_HOST (or "*") entry
  // replaces it.
  std::string devAPIHostTemplate;
  std::string devFrontendHostTemplate;
};

// ---- built-in hosts --------------------------------------------------------
// Five service tables share one API host per environment for stage and prod;
// preprod has bare hosts of its own; dev fills a template with its name.
constexpr const char* kAPIProd = "https://api.quorvex.example";
constexpr const char* kAPIStage = "https://api.stage.quorvex.example";
constexpr const char* kPreprodReception = "https://reception.preprod.quorvex.example";
constexpr const char* kPreprodDispatcher = "https://dispatcher.preprod.quorvex.example";
constexpr const char* kPreprodSentinel = "https://sentinel.preprod.quorvex.example";
constexpr const char* kPreprodOrchestrator = "https://orchestrator.preprod.quorvex.example";
// The "%s" takes the dev-environment name. BuiltIn also places these templates directly into the
// dev entries.
constexpr const char* kDevAPITemplate = "https://api-%s.dev.quorvex.example";
constexpr const char* kDevFrontendTemplate = "https://app-%s.dev.quorvex.example";

// Primary downloads: one host for stage, dev and preprod, one for prod; the
// tunnel table's preprod entries use a third.
constexpr const char* kDownloadsProd = "https://downloads.quorvex.example";
constexpr const char* kDownloadsStage = "https://downloads.stage.quorvex.example";
constexpr const char* kDownloadsTunnelPreprod = "https://downloads.preprod.quorvex.example";
// Secondary downloads: one mirror host; DOWNLOADS_ALT_HOST also knows a stage mirror.
constexpr const char* kMirrorProd = "https://mirror.quorvex.example";
constexpr const char* kMirrorStage = "https://mirror.stage.quorvex.example";
// Tertiary downloads: an object store, one for prod and one for the rest.
constexpr const char* kObjectsProd = "https://objects.quorvex.example";
constexpr const char* kObjectsStage = "https://objects.stage.quorvex.example";

// A plain entry that renders as host + path.
Entry At(std::string host, std::string path = "") { return Entry{std::move(host), std::move(path), false, false}; }
// Like At, but Render adds the "%s:%s@" user-information placeholders.
Entry WithUser(std::string host, std::string path) { return Entry{std::move(host), std::move(path), true, false}; }
// The value is kept as host with an empty path and is rendered exactly as given.
Entry Literal(std::string value) { return Entry{std::move(value), "", false, true}; }

// prod, stage, preprod and dev entries of one service table.
EnvEntries Four(Entry prod, Entry stage, Entry preprod, Entry dev) {
  // The argument order fixes which entry goes to which environment. The resulting map is sorted by
  // name, so storage order is not this order.
  return {{"prod", std::move(prod)}, {"stage", std::move(stage)}, {"preprod", std::move(preprod)}, {"dev", std::move(dev)}};
}

// A table whose dev (and optionally preprod) entry repeats stage.
EnvEntries ProdStage(const std::string& prodHost, const std::string& stageHost, const std::string& preprodHost,
                     const std::string& path) {
  // dev always repeats the stage host. preprod takes whatever preprodHost the caller passes, which
  // for several tables is the stage host.
  return Four(At(prodHost, path), At(stageHost, path), At(preprodHost, path), At(stageHost, path));
}

// Assignment replaces any table already stored under the same name.
void AddService(Tables& t, std::string_view name, EnvEntries entries) { t.service[std::string(name)] = std::move(entries); }

// One download table: the same keys and paths in every environment, with the
// host chosen per environment.
void AddDownload(Tables& t, std::string_view name, const std::vector<std::pair<std::string, std::string>>& keyPaths,
                 const std::map<std::string, std::string>& hostPerEnv) {
  EnvKeyEntries table;
  for (const auto& [env, host] : hostPerEnv) {
    KeyEntries keys;
    for (const auto& [key, path] : keyPaths) keys[key] = At(host, path);
    table[env] = std::move(keys);
  }
  t.downloads[std::string(name)] = std::move(table);
}

// Four keys. darwin/amd64 has no arch folder but darwin/arm64 does, and Windows adds ".exe".
// Example: HelperPaths("azcopy")["windows/amd64"] is "/quorvex/windows/azcopy.exe".
std::vector<std::pair<std::string, std::string>> HelperPaths(const std::string& tool) {
  return {{"darwin/amd64", "/quorvex/darwin/" + tool},
          {"darwin/arm64", "/quorvex/darwin/arm64/" + tool},
          {"linux/amd64", "/quorvex/linux/" + tool},
          {"windows/amd64", "/quorvex/windows/" + tool + ".exe"}};
}

// Builds 11 keys (2 Windows, 3 each for Linux, macOS and FreeBSD). darwin uses the folder "mac".
// Example: "darwin/arm64" → "/tunnel/v3/mac/arm64/QZ", and "windows/386" →
// "/tunnel/v3/windows/386/QZ.exe".
std::vector<std::pair<std::string, std::string>> TunnelPaths() {
  std::vector<std::pair<std::string, std::string>> out;
  const std::vector<std::pair<std::string, std::vector<std::string>>> platforms = {
      {"windows", {"amd64", "386"}},
      {"linux", {"amd64", "arm64", "386"}},
      {"darwin", {"amd64", "arm64", "386"}},
      {"freebsd", {"amd64", "arm64", "386"}}};
  for (const auto& [os, arches] : platforms) {
    const std::string folder = os == "darwin" ? "mac" : os;
    const std::string suffix = os == "windows" ? ".exe" : "";
    for (const auto& arch : arches) out.emplace_back(os + "/" + arch, "/tunnel/v3/" + folder + "/" + arch + "/QZ" + suffix);
  }
  return out;
}

// Returns a fresh set of tables on each call. The Store, LoadHostsOverrides and ResetTables all
// start from it, so overrides never pile on top of earlier ones.
Tables BuiltIn() {
  Tables t;
  t.devAPIHostTemplate = kDevAPITemplate;
  t.devFrontendHostTemplate = kDevFrontendTemplate;

  const auto serviceTable = [&](std::string_view name, const std::string& path, const char* preprodHost) {
    AddService(t, name, Four(At(kAPIProd, path), At(kAPIStage, path), At(preprodHost), At(kDevAPITemplate, path)));
  };

  // Built in the order the tables are listed; order matters only for the
  // names' listing, not for lookups.
  serviceTable(RECEPTION_HOST, "/reception", kPreprodReception);
  AddService(t, KRVA_HOST,
             ProdStage("https://auth.quorvex.example", "https://auth.stage.quorvex.example",
                       "https://auth.preprod.quorvex.example", ""));
  serviceTable(DISPATCHER_HOST, "/dispatcher", kPreprodDispatcher);
  serviceTable(SENTINEL_HOST, "/sentinel", kPreprodSentinel);
  serviceTable(LOGISTICS_HOST, "/logistics", kPreprodSentinel);
  AddService(t, MOBILE_API_HOST,
             ProdStage("https://mobile-api.quorvex.example", "https://mobile-api.stage.quorvex.example",
                       "https://mobile-api.stage.quorvex.example", ""));
  serviceTable(ORCHESTRATOR_HOST, "/orchestrator", kPreprodOrchestrator);
  AddService(t, FRONTEND_HOST,
             Four(At("https://app.quorvex.example"), At("https://app.stage.quorvex.example"),
                  At("https://app.preprod.quorvex.example"), At(kDevFrontendTemplate)));
  AddService(t, DASHBOARD_HOST,
             Four(At("https://dashboard.quorvex.example"), At("https://dashboard.stage.quorvex.example"),
                  At("https://dashboard.preprod.quorvex.example"), At(kDevFrontendTemplate)));
  AddService(t, APP_BUILD_URL,
             ProdStage("https://appautomation.quorvex.example", "https://appautomation.stage.quorvex.example",
                       "https://appautomation.preprod.quorvex.example", "/build"));
  {
    // Both paths carry one "%s" of their own. Render puts the two user-information placeholders
    // before the path, so a caller formats user, key, then the id, in that order.
    const std::string sessionLog = "/mobile-automation/api/v1/sessions/%s/log";
    const std::string junit = "/mobile-automation/api/v1/framework/jobs/%s/report/?encoder=false";
    const std::string prod = "https://mobile-api.quorvex.example";
    const std::string stage = "https://mobile-api.stage.quorvex.example";
    AddService(t, MOBILE_SESSION_LOG_URL,
               Four(WithUser(prod, sessionLog), WithUser(stage, sessionLog), WithUser(stage, sessionLog),
                    WithUser(stage, sessionLog)));
    AddService(t, MOBILE_JUNIT_REPORT_URL,
               Four(WithUser(prod, junit), WithUser(stage, junit), WithUser(stage, junit), WithUser(stage, junit)));
  }
  // Literal entries: ApplyHosts skips them, and IsKnownURLTable refuses TUNNEL_ENV as a hosts-file
  // key.
  AddService(t, TUNNEL_ENV, Four(Literal("zr-prod"), Literal("zr-stage"), Literal("zr-preprod"), Literal("zr-stage")));
  AddService(t, TUNNEL_HOST,
             ProdStage("https://tunnel.quorvex.example", "https://tunnel.stage.quorvex.example",
                       "https://tunnel.preprod.quorvex.example", ""));
  AddService(t, APP_UPLOAD_HOST,
             ProdStage("https://upload-api.quorvex.example", "https://upload-api.stage.quorvex.example",
                       "https://upload-api.stage.quorvex.example", ""));
  AddService(t, XCUI_TESTS_URL,
             ProdStage("https://xcui.quorvex.example", "https://xcui.stage.quorvex.example",
                       "https://xcui.stage.quorvex.example", "/v1.0/xcui/tests"));
  AddService(t, JavaRunnerDownloadLink, ProdStage(kDownloadsProd, kDownloadsStage, kDownloadsStage, "/quorvex/java-runner/"));
  // The preprod entry here uses the prod events host.
  AddService(t, XKQ_HOST,
             ProdStage("https://events.quorvex.example", "https://events.stage.quorvex.example",
                       "https://events.quorvex.example", ""));
  AddService(t, JavaRunnerV2DownloadLink,
             ProdStage(kDownloadsProd, kDownloadsStage, kDownloadsStage, "/quorvex/java-runner/v2.0"));
  AddService(t, CsharpRunnerDownloadLink,
             ProdStage(kDownloadsProd, kDownloadsStage, kDownloadsStage, "/quorvex/csharp-runner"));
  AddService(t, JavascriptRunnerDownloadLink,
             ProdStage(kDownloadsProd, kDownloadsStage, kDownloadsStage, "/quorvex/javascript-runner"));

  // Keyed by operating system only (the PlatformOSKey form). Each path holds a "%s" that the
  // caller fills.
  AddDownload(t, BinaryDownloadLink,
              {{"windows", "/quorvex/cli/%s/windows/quorvex.exe"},
               {"linux", "/quorvex/cli/%s/linux/quorvex"},
               {"darwin", "/quorvex/cli/%s/darwin/quorvex"}},
              {{"prod", kDownloadsProd}, {"stage", kDownloadsStage}, {"preprod", kDownloadsStage}, {"dev", kDownloadsStage}});
  const std::map<std::string, std::string> primary = {
      {"prod", kDownloadsProd}, {"stage", kDownloadsStage}, {"preprod", kDownloadsStage}, {"dev", kDownloadsStage}};
  // Every environment, stage included, uses the prod mirror.
  const std::map<std::string, std::string> secondary = {
      {"prod", kMirrorProd}, {"stage", kMirrorProd}, {"preprod", kMirrorProd}, {"dev", kMirrorProd}};
  const std::map<std::string, std::string> tertiary = {
      {"prod", kObjectsProd}, {"stage", kObjectsStage}, {"preprod", kObjectsStage}, {"dev", kObjectsStage}};
  AddDownload(t, FennickBinaryDownloadLink, HelperPaths("fennick"), primary);
  AddDownload(t, FennickSecondaryDownloadLink, HelperPaths("fennick"), secondary);
  AddDownload(t, FennickTertiaryDownloadLink, HelperPaths("fennick"), tertiary);
  AddDownload(t, AzcopyBinaryDownloadLink, HelperPaths("azcopy"), primary);
  AddDownload(t, AzcopySecondaryDownloadLink, HelperPaths("azcopy"), secondary);
  AddDownload(t, AzcopyTertiaryDownloadLink, HelperPaths("azcopy"), tertiary);
  // Only the tunnel table gives preprod its own downloads host.
  AddDownload(t, TunnelDownloadLink, TunnelPaths(),
              {{"prod", kDownloadsProd}, {"stage", kDownloadsStage}, {"preprod", kDownloadsTunnelPreprod},
               {"dev", kDownloadsStage}});

  // No preprod entry in these three.
  AddService(t, STORAGE_HOST,
             {{"prod", At("https://storage.quorvex.example")},
              {"stage", At("https://storage.stage.quorvex.example")},
              {"dev", At("https://storage.stage.quorvex.example")}});
  // With no preprod entry, Endpoint(DOWNLOADS_HOST, "preprod") returns nullopt; nothing falls back
  // to another environment.
  AddService(t, DOWNLOADS_HOST, {{"prod", At(kDownloadsProd)}, {"stage", At(kDownloadsStage)}, {"dev", At(kDownloadsStage)}});
  AddService(t, DOWNLOADS_ALT_HOST, {{"prod", At(kMirrorProd)}, {"stage", At(kMirrorStage)}, {"dev", At(kMirrorStage)}});
  return t;
}

// One mutex guards both the tables and currentEnv.
struct Store {
  std::shared_mutex mu;
  // Built when the Store is constructed, which happens on the first TheStore() call.
  Tables tables = BuiltIn();
  std::string currentEnv;
};

Store& TheStore() {
  // A function-local static is initialised once, thread-safely, on first use, so callers in other
  // translation units never see unbuilt tables.
  static Store store;
  return store;
}

// ---- the hosts file ----------------------------------------------------------

using HostsByTable = std::map<std::string, std::string, std::less<>>;
using HostsFile = std::map<std::string, HostsByTable, std::less<>>;

// Linear scans over both name lists. A table that BuiltIn creates but that is missing from these
// lists cannot be named in a hosts file; only "*" reaches it.
bool IsKnownURLTable(std::string_view name) {
  if (name == TUNNEL_ENV) return false;
  for (const auto& n : ServiceTableNames()) {
    if (n == name) return true;
  }
  for (const auto& n : DownloadTableNames()) {
    if (n == name) return true;
  }
  return false;
}

// A host value: a scheme, "://" and a host, optionally with a path prefix. A
// trailing slash is dropped so that the fixed path joins without doubling it.
support::Result<std::string> HostValue(const std::string& path, const std::string& env, const std::string& table,
                                       const nlohmann::json& value) {
  // The file gives the table and environment in the error so the bad entry can be found.
  if (!value.is_string()) {
    return support::Errorf("hosts file %s: %s.%s must be a text", path, env, table);
  }
  std::string host = value.get<std::string>();
  const auto scheme = host.find("://");
  if (scheme == std::string::npos || scheme == 0 || scheme + 3 >= host.size()) {
    return support::Errorf("hosts file %s: %s.%s is not a URL with a scheme and a host: %q", path, env, table, host);
  }
  while (host.size() > scheme + 4 && host.back() == '/') host.pop_back();
  return host;
}

// Expects {"<env>": {"<TABLE>" or "*": "<host>"}}. Environment names are not checked, only table
// names, and the first bad entry stops the read.
support::Result<HostsFile> ReadHostsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return support::Errorf("cannot read hosts file %s", path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  // A failed open is caught above; bad() catches an I/O failure while copying the stream.
  if (in.bad()) return support::Errorf("cannot read hosts file %s", path);

  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(buffer.str());
  } catch (const nlohmann::json::exception& e) {
    // nlohmann::json::parse throws on malformed input; the message is folded into the returned
    // error.
    return support::Errorf("cannot parse hosts file %s: %s", path, e.what());
  }
  if (!doc.is_object()) return support::Errorf("hosts file %s: the top level must be an object of environments", path);

  HostsFile out;
  for (const auto& [env, tables] : doc.items()) {
    if (!tables.is_object()) return support::Errorf("hosts file %s: %s must be an object of tables", path, env);
    // Creates the environment even when its object is empty, which adds no hosts.
    HostsByTable& byTable = out[env];
    for (const auto& [table, value] : tables.items()) {
      // "*" is a wildcard that HostFor uses for any table the environment does not name.
      if (table != "*" && !IsKnownURLTable(table)) {
        return support::Errorf("hosts file %s: %s names no URL table: %q", path, env, table);
      }
      auto host = HostValue(path, env, table, value);
      if (!host.ok()) return host.err();
      byTable[table] = *host;
    }
  }
  return out;
}

// The host the file gives a table in one environment, if any.
const std::string* HostFor(const HostsByTable& byTable, std::string_view table) {
  if (auto it = byTable.find(table); it != byTable.end()) return &it->second;
  if (auto it = byTable.find("*"); it != byTable.end()) return &it->second;
  return nullptr;
}

// Replaces only existing entries, so a file cannot add an environment a table lacks; STORAGE_HOST
// stays without preprod. A host given for a download table applies to every platform key of that
// environment.
void ApplyHosts(Tables& t, const HostsFile& file) {
  for (const auto& [env, byTable] : file) {
    for (auto& [name, envs] : t.service) {
      auto entry = envs.find(env);
      if (entry == envs.end() || entry->second.literal) continue;
      if (const std::string* host = HostFor(byTable, name)) entry->second.host = *host;
    }
    for (auto& [name, envs] : t.downloads) {
      auto keys = envs.find(env);
      if (keys == envs.end()) continue;
      if (const std::string* host = HostFor(byTable, name)) {
        for (auto& [key, entry] : keys->second) entry.host = *host;
      }
    }
    // The dev-name rewrite fills the frontend template; a host given for the
    // dev frontend must survive that rewrite. The API template follows the
    // reception entry so the dev service entries stay template + path.
    if (env == EnvDev) {
      if (const std::string* host = HostFor(byTable, FRONTEND_HOST)) t.devFrontendHostTemplate = *host;
      if (const std::string* host = HostFor(byTable, RECEPTION_HOST)) t.devAPIHostTemplate = *host;
    }
  }
}

// Relative to the working directory, joined with the platform separator, e.g.
// ".quorvex/analyze_result.json" on Linux.
std::string JoinWorkFile(std::string_view name) {
  return (std::filesystem::path(std::string(WorkDirName)) / std::string(name)).string();
}

// The help texts get a console helper of their own, without a logger, built
// at the first use (start-up), so CI at that moment decides their colours.
const terminal::TerminalHelper& HelpTerminal() {
  // Built once on first call. Later changes to the terminal state do not restyle texts that are
  // already built.
  static const terminal::TerminalHelper helper = terminal::NewTerminalHelper();
  return helper;
}

}  // namespace

// 24 names in the order BuiltIn adds them, TUNNEL_ENV included. Keep this list in step with
// BuiltIn, because IsKnownURLTable checks hosts-file keys against it.
const std::vector<std::string>& ServiceTableNames() {
  static const std::vector<std::string> names = {
      std::string(RECEPTION_HOST),           std::string(KRVA_HOST),
      std::string(DISPATCHER_HOST),          std::string(SENTINEL_HOST),
      std::string(LOGISTICS_HOST),           std::string(MOBILE_API_HOST),
      std::string(ORCHESTRATOR_HOST),        std::string(FRONTEND_HOST),
      std::string(DASHBOARD_HOST),           std::string(APP_BUILD_URL),
      std::string(MOBILE_SESSION_LOG_URL),   std::string(MOBILE_JUNIT_REPORT_URL),
      std::string(TUNNEL_ENV),               std::string(TUNNEL_HOST),
      std::string(APP_UPLOAD_HOST),          std::string(XCUI_TESTS_URL),
      std::string(JavaRunnerDownloadLink),   std::string(XKQ_HOST),
      std::string(JavaRunnerV2DownloadLink), std::string(CsharpRunnerDownloadLink),
      std::string(JavascriptRunnerDownloadLink), std::string(STORAGE_HOST),
      std::string(DOWNLOADS_HOST),           std::string(DOWNLOADS_ALT_HOST)};
  return names;
}

// The eight download tables, in the order BuiltIn adds them.
const std::vector<std::string>& DownloadTableNames() {
  static const std::vector<std::string> names = {
      std::string(BinaryDownloadLink),          std::string(FennickBinaryDownloadLink),
      std::string(FennickSecondaryDownloadLink), std::string(FennickTertiaryDownloadLink),
      std::string(AzcopyBinaryDownloadLink),     std::string(AzcopySecondaryDownloadLink),
      std::string(AzcopyTertiaryDownloadLink),   std::string(TunnelDownloadLink)};
  return names;
}

// The std::less<> comparators let a string_view look up the maps without building a std::string.
// Render runs under the shared lock, so the copy is taken before any writer can change the entry.
std::optional<std::string> Endpoint(std::string_view table, std::string_view env) {
  Store& s = TheStore();
  std::shared_lock lock(s.mu);
  auto t = s.tables.service.find(table);
  if (t == s.tables.service.end()) return std::nullopt;
  auto e = t->second.find(env);
  if (e == t->second.end()) return std::nullopt;
  return e->second.Render();
}

// Three lookups; a miss at table, environment or key each gives nullopt. HasDownloadEnv tells
// these cases apart.
std::optional<std::string> DownloadLink(std::string_view table, std::string_view env, std::string_view key) {
  Store& s = TheStore();
  std::shared_lock lock(s.mu);
  auto t = s.tables.downloads.find(table);
  if (t == s.tables.downloads.end()) return std::nullopt;
  auto e = t->second.find(env);
  if (e == t->second.end()) return std::nullopt;
  auto k = e->second.find(key);
  if (k == e->second.end()) return std::nullopt;
  return k->second.Render();
}

// False for an unknown table as well as for a missing environment.
bool HasDownloadEnv(std::string_view table, std::string_view env) {
  Store& s = TheStore();
  std::shared_lock lock(s.mu);
  auto t = s.tables.downloads.find(table);
  return t != s.tables.downloads.end() && t->second.find(env) != t->second.end();
}

// An unknown table gives an empty map rather than an error.
std::map<std::string, std::string> ServiceTable(std::string_view table) {
  Store& s = TheStore();
  std::shared_lock lock(s.mu);
  std::map<std::string, std::string> out;
  if (auto t = s.tables.service.find(table); t != s.tables.service.end()) {
    for (const auto& [env, entry] : t->second) out[env] = entry.Render();
  }
  return out;
}

// Every entry is rendered, so user-information placeholders appear just as DownloadLink returns
// them.
std::map<std::string, std::map<std::string, std::string>> DownloadTable(std::string_view table) {
  Store& s = TheStore();
  std::shared_lock lock(s.mu);
  std::map<std::string, std::map<std::string, std::string>> out;
  if (auto t = s.tables.downloads.find(table); t != s.tables.downloads.end()) {
    for (const auto& [env, keys] : t->second) {
      for (const auto& [key, entry] : keys) out[env][key] = entry.Render();
    }
  }
  return out;
}

// An entry is found only if this string matches one of the keys built by HelperPaths or
// TunnelPaths; otherwise DownloadLink returns nullopt.
std::string PlatformKey() { return platform::OSName() + "/" + platform::ArchName(); }

std::string PlatformOSKey() { return platform::OSName(); }

// Returns a copy so the caller keeps it after the lock is released.
std::string DevAPIHostTemplate() {
  Store& s = TheStore();
  std::shared_lock lock(s.mu);
  return s.tables.devAPIHostTemplate;
}

std::string DevFrontendHostTemplate() {
  Store& s = TheStore();
  std::shared_lock lock(s.mu);
  return s.tables.devFrontendHostTemplate;
}

// operator[] creates the table and the environment when they are absent. The new entry is plain,
// so the old path and user information are dropped and value becomes the whole URL.
void SetEndpoint(std::string_view table, std::string_view env, std::string value) {
  Store& s = TheStore();
  std::unique_lock lock(s.mu);
  s.tables.service[std::string(table)][std::string(env)] = At(std::move(value));
}

// Like SetEndpoint, the new value replaces path and flags too; unlike it, nothing is created.
bool ReplaceEndpoint(std::string_view table, std::string_view env, std::string value) {
  Store& s = TheStore();
  std::unique_lock lock(s.mu);
  auto t = s.tables.service.find(table);
  if (t == s.tables.service.end()) return false;
  auto e = t->second.find(env);
  if (e == t->second.end()) return false;
  e->second = At(std::move(value));
  return true;
}

// Unknown tables are ignored. Literal and user-information flags are cleared along with the path.
void ReplaceEveryEndpoint(std::string_view table, const std::string& value) {
  Store& s = TheStore();
  std::unique_lock lock(s.mu);
  auto t = s.tables.service.find(table);
  if (t == s.tables.service.end()) return;
  for (auto& [env, entry] : t->second) entry = At(value);
}

// An unset or empty variable is not an error: nullptr means success and the tables stay as built.
support::error LoadHostsOverrides() {
  const auto path = platform::GetEnv(HostsFileEnv);
  if (!path || path->empty()) return nullptr;
  return LoadHostsOverrides(*path);
}

// The file is read and applied without the lock held, and only the final swap is locked. Because
// the rebuild starts from BuiltIn, any earlier SetEndpoint, ReplaceEndpoint or
// ReplaceEveryEndpoint rewrites are lost, so this must run before them.
support::error LoadHostsOverrides(const std::string& path) {
  auto file = ReadHostsFile(path);
  if (!file.ok()) return file.err();
  Tables rebuilt = BuiltIn();
  ApplyHosts(rebuilt, *file);
  Store& s = TheStore();
  std::unique_lock lock(s.mu);
  s.tables = std::move(rebuilt);
  return nullptr;
}

// Drops every override and rewrite. currentEnv and the dev templates come back as built, except
// that currentEnv is not part of Tables and is left as it is.
void ResetTables() {
  Tables rebuilt = BuiltIn();
  Store& s = TheStore();
  std::unique_lock lock(s.mu);
  s.tables = std::move(rebuilt);
}

// Computed once, on first call.
const std::string& AnalyzeResultPath() {
  static const std::string path = JoinWorkFile("analyze_result.json");
  return path;
}

// Empty until SetCurrentEnv runs. Neither ResetTables nor LoadHostsOverrides clears it.
std::string CurrentEnv() {
  Store& s = TheStore();
  std::shared_lock lock(s.mu);
  return s.currentEnv;
}

void SetCurrentEnv(std::string env) {
  Store& s = TheStore();
  std::unique_lock lock(s.mu);
  s.currentEnv = std::move(env);
}

// The prompt styling from TermPre is fixed when this is first called.
const std::string& UsageExample() {
  static const std::string text =
      "Example usage:\n" + HelpTerminal().TermPre() + " " + std::string(ProductWord) + " --user <username> --key <accesskey>";
  return text;
}

// The documentation link is styled through the same helper, so its colour is fixed at first use
// too.
const std::string& LongHelp() {
  static const std::string text =
      support::Sprintf("%s - %s\n\nFor more information, please visit the documentation: %s", "Quorvex",
                       "Quorvex CLI is a command line client to interact and run tests on Quorvex and provides a host "
                       "of other useful features that accelerate test execution",
                       HelpTerminal().Link(GettingStartedURL));
  return text;
}

// The {{...}} parts are passed through untouched for the template engine that renders usage. The
// headings "All flags:" and "Global Flags:" must match LocalFlagsHeading and
// InheritedFlagsHeading.
const std::string& UsageTemplate() {
  static const std::string text =
      UsageExample() +
      "\n  {{if .HasAvailableSubCommands}}\n"
      "  {{.CommandPath}} [command]{{end}}{{if gt (len .Aliases) 0}}\n\n"
      "Aliases:\n"
      "  {{.NameAndAliases}}{{end}}{{if .HasExample}}\n\n"
      "Examples:\n"
      "{{.Example}}{{end}}{{if .HasAvailableSubCommands}}\n\n"
      "Available Commands:{{range .Commands}}{{if (or .IsAvailableCommand (eq .Name \"help\"))}}\n"
      "  {{rpad .Name .NamePadding }} {{.Short}}{{end}}{{end}}{{end}}{{if .HasAvailableLocalFlags}}\n\n"
      "All flags:\n"
      "{{.LocalFlags.FlagUsages | trimTrailingWhitespaces}}{{end}}{{if .HasAvailableInheritedFlags}}\n\n"
      "Global Flags:\n"
      "{{.InheritedFlags.FlagUsages | trimTrailingWhitespaces}}{{end}}{{if .HasHelpSubCommands}}\n\n"
      "Additional help topics:{{range .Commands}}{{if .IsAdditionalHelpTopicCommand}}\n"
      "  {{rpad .CommandPath .CommandPathPadding}} {{.Short}}{{end}}{{end}}{{end}}{{if .HasAvailableSubCommands}}\n\n"
      "Use \"{{.CommandPath}} [command] --help\" for more information about a command.{{end}}\n";
  return text;
}

// Canonical names map to themselves, so one lookup both validates and normalises a name;
// "javascript" and "node" both give "nodejs".
const std::map<std::string, std::string>& LanguageAliases() {
  static const std::map<std::string, std::string> aliases = {
      {"java", "java"},     {"ruby", "ruby"},         {"dotnet", "dotnet"},
      {"python", "python"}, {"nodejs", "nodejs"},     {"javascript", "nodejs"},
      {"node", "nodejs"},   {"katalon", "katalon"},   {"ingenious", "ingenious"}};
  return aliases;
}

// Built once on first call and compared exactly by IsSkipDiscoveryFramework.
const std::vector<std::string>& SkipDiscoveryFrameworks() {
  static const std::vector<std::string> names = {"tosca", "android/espresso", "ttaforsap"};
  return names;
}

// A case-sensitive linear scan, so "Tosca" does not match "tosca".
bool IsSkipDiscoveryFramework(std::string_view framework) {
  for (const auto& name : SkipDiscoveryFrameworks()) {
    if (name == framework) return true;
  }
  return false;
}

}  // namespace quorvex::global
