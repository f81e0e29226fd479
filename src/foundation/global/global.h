// Process-wide endpoint tables, working-file names, help texts and switches.
//
// Every service the client talks to and every file it downloads is reached
// through a table keyed by environment name ("prod", "stage", "preprod",
// "dev"). Readers look an entry up at the moment of each call, so rewrites
// made by the start-up steps (on-premises host, dev-environment name,
// organisation preferences) reach every component. The tables are guarded by a
// lock and every accessor returns a copy, so a reader never sees a torn value.
//
// The host part of each entry is a deployment setting: built-in defaults,
// replaced at start by the JSON file named in QVX_HOSTS_FILE
// (LoadHostsOverrides). Paths, placeholders and the relations between entries
// never change.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/build_version.h"
#include "support/error.h"

namespace quorvex::global {

// ---- environment names --------------------------------------------------

inline constexpr std::string_view EnvProd = "prod";
inline constexpr std::string_view EnvStage = "stage";
inline constexpr std::string_view EnvPreprod = "preprod";
inline constexpr std::string_view EnvDev = "dev";

// ---- table names (also the keys of the hosts file) -----------------------

// Service tables: environment -> text.
inline constexpr std::string_view RECEPTION_HOST = "RECEPTION_HOST";
inline constexpr std::string_view KRVA_HOST = "KRVA_HOST";
inline constexpr std::string_view DISPATCHER_HOST = "DISPATCHER_HOST";
inline constexpr std::string_view SENTINEL_HOST = "SENTINEL_HOST";
inline constexpr std::string_view LOGISTICS_HOST = "LOGISTICS_HOST";
inline constexpr std::string_view MOBILE_API_HOST = "MOBILE_API_HOST";
inline constexpr std::string_view ORCHESTRATOR_HOST = "ORCHESTRATOR_HOST";
inline constexpr std::string_view FRONTEND_HOST = "FRONTEND_HOST";
inline constexpr std::string_view DASHBOARD_HOST = "DASHBOARD_HOST";
inline constexpr std::string_view APP_BUILD_URL = "APP_BUILD_URL";
inline constexpr std::string_view MOBILE_SESSION_LOG_URL = "MOBILE_SESSION_LOG_URL";
inline constexpr std::string_view MOBILE_JUNIT_REPORT_URL = "MOBILE_JUNIT_REPORT_URL";
inline constexpr std::string_view TUNNEL_ENV = "TUNNEL_ENV";  // a name handed to the tunnel binary, not a URL
inline constexpr std::string_view TUNNEL_HOST = "TUNNEL_HOST";
inline constexpr std::string_view APP_UPLOAD_HOST = "APP_UPLOAD_HOST";
inline constexpr std::string_view XCUI_TESTS_URL = "XCUI_TESTS_URL";
inline constexpr std::string_view JavaRunnerDownloadLink = "JavaRunnerDownloadLink";
inline constexpr std::string_view XKQ_HOST = "XKQ_HOST";
inline constexpr std::string_view JavaRunnerV2DownloadLink = "JavaRunnerV2DownloadLink";
inline constexpr std::string_view CsharpRunnerDownloadLink = "CsharpRunnerDownloadLink";
inline constexpr std::string_view JavascriptRunnerDownloadLink = "JavascriptRunnerDownloadLink";
inline constexpr std::string_view STORAGE_HOST = "STORAGE_HOST";
inline constexpr std::string_view DOWNLOADS_HOST = "DOWNLOADS_HOST";
inline constexpr std::string_view DOWNLOADS_ALT_HOST = "DOWNLOADS_ALT_HOST";
// Where the remote machines of a Provar job fetch Provar and Apache ANT.
inline constexpr std::string_view ProvarDownloadLink = "ProvarDownloadLink";
inline constexpr std::string_view AntDownloadLink = "AntDownloadLink";

// Download tables: environment -> key -> URL. Keys are "windows", "linux",
// "darwin" for BinaryDownloadLink and "<os>/<arch>" for the others.
inline constexpr std::string_view BinaryDownloadLink = "BinaryDownloadLink";
inline constexpr std::string_view FennickBinaryDownloadLink = "FennickBinaryDownloadLink";
inline constexpr std::string_view FennickSecondaryDownloadLink = "FennickSecondaryDownloadLink";
inline constexpr std::string_view FennickTertiaryDownloadLink = "FennickTertiaryDownloadLink";
inline constexpr std::string_view AzcopyBinaryDownloadLink = "AzcopyBinaryDownloadLink";
inline constexpr std::string_view AzcopySecondaryDownloadLink = "AzcopySecondaryDownloadLink";
inline constexpr std::string_view AzcopyTertiaryDownloadLink = "AzcopyTertiaryDownloadLink";
inline constexpr std::string_view TunnelDownloadLink = "TunnelDownloadLink";

// Names of the service tables, in the order they are built.
const std::vector<std::string>& ServiceTableNames();
// Names of the download tables, in the order they are built.
const std::vector<std::string>& DownloadTableNames();

// ---- reading ------------------------------------------------------------

// The entry of a service table for an environment, or nullopt when the table
// or the environment has none. Nothing falls back to another environment.
std::optional<std::string> Endpoint(std::string_view table, std::string_view env);

// The entry of a download table for an environment and key, or nullopt.
std::optional<std::string> DownloadLink(std::string_view table, std::string_view env, std::string_view key);

// True when the download table has an entry for the environment at all (a
// reader tells "no such environment" from "no such platform key").
bool HasDownloadEnv(std::string_view table, std::string_view env);

// A copy of a whole download table (environment -> key -> value), for readers
// that walk it.
std::map<std::string, std::map<std::string, std::string>> DownloadTable(std::string_view table);

// The download key of the running platform: "<os>/<arch>" ("linux/amd64").
std::string PlatformKey();
// The operating-system key of the running platform ("linux"), the key of
// BinaryDownloadLink.
std::string PlatformOSKey();

// The frontend host of the dev environment, built in with one "%s" where the
// dev-environment name goes (a hosts file naming the dev frontend host
// replaces it).
std::string DevFrontendHostTemplate();

// ---- writing (start-up steps only) ---------------------------------------

// Sets the entry of a service table for an environment, adding the key when
// the environment has none (the on-premises rewrite does this).
void SetEndpoint(std::string_view table, std::string_view env, std::string value);

// Replaces the entry only when the environment already has one; returns
// whether it did (the dev-name rewrite).
bool ReplaceEndpoint(std::string_view table, std::string_view env, std::string value);

// Replaces every existing entry of a service table (organisation preferences).
void ReplaceEveryEndpoint(std::string_view table, const std::string& value);

// ---- deployment hosts ----------------------------------------------------

// Environment variable naming the hosts file.
inline constexpr std::string_view HostsFileEnv = "QVX_HOSTS_FILE";

// Applies the hosts file named by QVX_HOSTS_FILE, when that variable is set
// and non-empty. Called once by main at start.
support::error LoadHostsOverrides();

// Applies the hosts file at `path`: rebuilds every table from the built-in
// definitions with the host parts the file names. A file that cannot be read
// or parsed, or that names an unknown table, is an error naming the file and
// changes nothing.
support::error LoadHostsOverrides(const std::string& path);

// ---- build identity -----------------------------------------------------

inline constexpr std::string_view BinaryVersion = support::kBuildVersion;
// The environment this executable was built for.
inline constexpr std::string_view BinaryEnv = "prod";

// ---- working-file names ---------------------------------------------------

inline constexpr std::string_view ProductWord = "quorvex";
inline constexpr std::string_view WorkDirName = ".quorvex";
// The analysis record, relative to the target directory (platform separator).
const std::string& AnalyzeResultPath();
inline constexpr std::string_view CodeArchivePrefix = "quorvex-code";
inline constexpr std::string_view TempYamlFileName = ".quorvex-temp.yaml";
inline constexpr std::string_view UpdateMarkerFile = "quorvexupdate";

// ---- help texts ------------------------------------------------------------

// The address of the getting-started documentation page.
inline constexpr std::string_view GettingStartedURL = "https://docs.quorvex.example/getting-started";

// The root command's long description. Styled once, at first use (main asks
// for it at start), so CI at that moment decides whether it carries colour.
const std::string& LongHelp();

// The opening of the usage text: an example command line.
const std::string& UsageExample();
inline constexpr std::string_view LocalFlagsHeading = "All flags:";
inline constexpr std::string_view InheritedFlagsHeading = "Global Flags:";

// ---- shared lists ----------------------------------------------------------

// Runtime language name -> canonical name.
const std::map<std::string, std::string>& LanguageAliases();

// Frameworks whose test discovery the pipeline treats specially (exact,
// case-sensitive comparison).
const std::vector<std::string>& SkipDiscoveryFrameworks();

// ---- process-wide switches (false at start; set by the start-up steps) ------

extern std::atomic<bool> IsOnPrem;
extern std::atomic<bool> OnPremHostSet;
extern std::atomic<bool> MobileDCEnabled;
extern std::atomic<bool> SSEEnabled;
extern std::atomic<bool> AzureSDKEnabled;
extern std::atomic<bool> FileLockEnabled;

// ---- shared types -----------------------------------------------------------

using JobStatus = std::string;
using TaskStatus = std::string;
using DiscoveryObjectType = std::string;

// The service's platform and operating-system catalogue.
struct OSMapping {
  std::map<std::string, std::vector<std::string>> PlatformToOSCompatibility;  // "platformToOSCompatibility"
  std::map<std::string, std::vector<std::string>> PlatformToOSAliases;        // "platformToOSAliases"
};

struct PlatformOSVersions {
  std::optional<OSMapping> Data;  // "data"
  std::string Status;             // "status"
};

}  // namespace quorvex::global
