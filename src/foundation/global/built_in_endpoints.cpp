// The endpoint tables as built into this executable: hosts per environment
// and the fixed paths behind them.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/global/endpoint_store.h"
#include "foundation/global/global.h"

namespace quorvex::global::detail {

namespace {

// Five service tables share one API host per environment for stage and prod;
// preprod has bare hosts of its own; dev fills a template with its name.
constexpr const char* kAPIProd = "https://api.quorvex.example";
constexpr const char* kAPIStage = "https://api.stage.quorvex.example";
constexpr const char* kPreprodReception = "https://reception.preprod.quorvex.example";
constexpr const char* kPreprodDispatcher = "https://dispatcher.preprod.quorvex.example";
constexpr const char* kPreprodSentinel = "https://sentinel.preprod.quorvex.example";
constexpr const char* kPreprodOrchestrator = "https://orchestrator.preprod.quorvex.example";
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

Entry WithUser(std::string host, std::string path) {
  return Entry{std::move(host), std::move(path), true, false};
}
// A literal entry keeps its whole value in the host slot with an empty path, so Render returns the
// value unchanged; the tunnel environment names use this.
Entry Literal(std::string value) {
  return Entry{std::move(value), "", false, true};
}

// prod, stage, preprod and dev entries of one service table.
EnvEntries Four(Entry prod, Entry stage, Entry preprod, Entry dev) {
  return {
      {"prod", std::move(prod)}, {"stage", std::move(stage)}, {"preprod", std::move(preprod)}, {"dev", std::move(dev)}};
}

// A table whose dev (and optionally preprod) entry repeats stage.
EnvEntries ProdStage(const std::string& prodHost, const std::string& stageHost, const std::string& preprodHost,
                     const std::string& path) {
  // The path is joined to every host, and the dev entry reuses the stage host. With an empty path,
  // as for KRVA_HOST, each entry renders as the bare host.
  return Four(At(prodHost, path), At(stageHost, path), At(preprodHost, path), At(stageHost, path));
}

// Assigning replaces any table already stored under the same name, so a later call for that name
// wins.
void AddService(Tables& t, std::string_view name, EnvEntries entries) {
  t.service[std::string(name)] = std::move(entries);
}

// One download table: the same keys and paths in every environment, with the
// host chosen per environment.
void AddDownload(Tables& t, std::string_view name, const std::vector<std::pair<std::string, std::string>>& keyPaths,
                 const std::map<std::string, std::string>& hostPerEnv) {
  // The environments of the table come only from the keys of hostPerEnv. Each of them gets every
  // key in keyPaths, rendered as host plus path.
  EnvKeyEntries table;
  for (const auto& [env, host] : hostPerEnv) {
    KeyEntries keys;
    for (const auto& [key, path] : keyPaths) keys[key] = At(host, path);
    table[env] = std::move(keys);
  }
  t.downloads[std::string(name)] = std::move(table);
}

// The keys have the "os/arch" shape that PlatformKey builds. darwin/amd64 sits directly under
// "/quorvex/darwin/" with no arch folder, and only the windows path gets ".exe".
std::vector<std::pair<std::string, std::string>> HelperPaths(const std::string& tool) {
  return {{"darwin/amd64", "/quorvex/darwin/" + tool},
          {"darwin/arm64", "/quorvex/darwin/arm64/" + tool},
          {"linux/amd64", "/quorvex/linux/" + tool},
          {"windows/amd64", "/quorvex/windows/" + tool + ".exe"}};
}

// Builds 11 keys (2 + 3 + 3 + 3). The listing order does not matter, because the key map sorts the
// entries.
std::vector<std::pair<std::string, std::string>> TunnelPaths() {
  std::vector<std::pair<std::string, std::string>> out;
  const std::vector<std::pair<std::string, std::vector<std::string>>> platforms = {
      {"windows", {"amd64", "386"}},
      {"linux", {"amd64", "arm64", "386"}},
      {"darwin", {"amd64", "arm64", "386"}},
      {"freebsd", {"amd64", "arm64", "386"}}};
  for (const auto& [os, arches] : platforms) {
    // The darwin binaries live under a "mac" folder. For example, "darwin/arm64" maps to
    // "/tunnel/v3/mac/arm64/QZ" and "windows/386" maps to "/tunnel/v3/windows/386/QZ.exe".
    const std::string folder = os == "darwin" ? "mac" : os;
    const std::string suffix = os == "windows" ? ".exe" : "";
    for (const auto& arch : arches)
      out.emplace_back(os + "/" + arch, "/tunnel/v3/" + folder + "/" + arch + "/QZ" + suffix);
  }
  return out;
}

}  // namespace

Tables BuiltIn() {
  Tables t;
  // The dev entries of FRONTEND_HOST and DASHBOARD_HOST hold this same template, with its "%s"
  // still unfilled.
  t.devFrontendHostTemplate = kDevFrontendTemplate;

  const auto serviceTable = [&](std::string_view name, const std::string& path, const char* preprodHost) {
    AddService(t, name, Four(At(kAPIProd, path), At(kAPIStage, path), At(preprodHost), At(kDevAPITemplate, path)));
  };

  // Built in the order the tables are listed; order matters only for the
  // names' listing, not for lookups.
  serviceTable(RECEPTION_HOST, "/reception", kPreprodReception);
  // Authentication has its own host in every environment and no path.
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
  // Each environment renders as its host followed by "/build".
  AddService(t, APP_BUILD_URL,
             ProdStage("https://appautomation.quorvex.example", "https://appautomation.stage.quorvex.example",
                       "https://appautomation.preprod.quorvex.example", "/build"));
  {
    // Both URLs carry a "%s" for a session or job ID. Because WithUser adds the "%s:%s@" user part
    // after the scheme, the ID is the third placeholder in the rendered text.
    const std::string sessionLog = "/mobile-automation/api/v1/sessions/%s/log";
    const std::string junit = "/mobile-automation/api/v1/framework/jobs/%s/report/?encoder=false";
    const std::string prod = "https://mobile-api.quorvex.example";
    const std::string stage = "https://mobile-api.stage.quorvex.example";
    // Only prod uses the prod host; preprod and dev both point at stage.
    AddService(t, MOBILE_SESSION_LOG_URL,
               Four(WithUser(prod, sessionLog), WithUser(stage, sessionLog), WithUser(stage, sessionLog),
                    WithUser(stage, sessionLog)));
    AddService(t, MOBILE_JUNIT_REPORT_URL,
               Four(WithUser(prod, junit), WithUser(stage, junit), WithUser(stage, junit), WithUser(stage, junit)));
  }
  // These values are environment names, not URLs. Dev shares stage's name.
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
  // Preprod and dev repeat the stage downloads host here.
  AddService(t, JavaRunnerDownloadLink,
             ProdStage(kDownloadsProd, kDownloadsStage, kDownloadsStage, "/quorvex/java-runner/"));
  AddService(t, XKQ_HOST,
             ProdStage("https://events.quorvex.example", "https://events.stage.quorvex.example",
                       "https://events.quorvex.example", ""));
  AddService(t, JavaRunnerV2DownloadLink,
             ProdStage(kDownloadsProd, kDownloadsStage, kDownloadsStage, "/quorvex/java-runner/v2.0"));
  AddService(t, CsharpRunnerDownloadLink,
             ProdStage(kDownloadsProd, kDownloadsStage, kDownloadsStage, "/quorvex/csharp-runner"));
  AddService(t, JavascriptRunnerDownloadLink,
             ProdStage(kDownloadsProd, kDownloadsStage, kDownloadsStage, "/quorvex/javascript-runner"));
  // Outside parties' sites, the same for every environment.
  AddService(t, ProvarDownloadLink,
             ProdStage("https://download.provar.example", "https://download.provar.example",
                       "https://download.provar.example", ""));
  AddService(
      t, AntDownloadLink,
      ProdStage("https://archive.apache.org", "https://archive.apache.org", "https://archive.apache.org", "/dist"));

  // The keys here are bare OS names (the PlatformOSKey shape), not "os/arch". Each path keeps a
  // "%s" for the CLI version.
  AddDownload(
      t, BinaryDownloadLink,
      {{"windows", "/quorvex/cli/%s/windows/quorvex.exe"},
       {"linux", "/quorvex/cli/%s/linux/quorvex"},
       {"darwin", "/quorvex/cli/%s/darwin/quorvex"}},
      {{"prod", kDownloadsProd}, {"stage", kDownloadsStage}, {"preprod", kDownloadsStage}, {"dev", kDownloadsStage}});
  // The three host maps are reused by both helper tools below. Secondary uses the prod mirror in
  // every environment, and tertiary splits prod from the rest.
  const std::map<std::string, std::string> primary = {
      {"prod", kDownloadsProd}, {"stage", kDownloadsStage}, {"preprod", kDownloadsStage}, {"dev", kDownloadsStage}};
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
  // Only the tunnel table gives preprod a downloads host of its own; the other download tables
  // send preprod to stage.
  AddDownload(t, TunnelDownloadLink, TunnelPaths(),
              {{"prod", kDownloadsProd},
               {"stage", kDownloadsStage},
               {"preprod", kDownloadsTunnelPreprod},
               {"dev", kDownloadsStage}});

  // No preprod entry in these three.
  AddService(t, STORAGE_HOST,
             {{"prod", At("https://storage.quorvex.example")},
              {"stage", At("https://storage.stage.quorvex.example")},
              {"dev", At("https://storage.stage.quorvex.example")}});
  // Because there is no "preprod" key, Endpoint returns nothing for preprod here.
  AddService(t, DOWNLOADS_HOST,
             {{"prod", At(kDownloadsProd)}, {"stage", At(kDownloadsStage)}, {"dev", At(kDownloadsStage)}});
  // This is the only table that uses the stage mirror host.
  AddService(t, DOWNLOADS_ALT_HOST,
             {{"prod", At(kMirrorProd)}, {"stage", At(kMirrorStage)}, {"dev", At(kMirrorStage)}});
  // The store runs this once, as its member initializer, when TheStore is first called.
  return t;
}

}  // namespace quorvex::global::detail
