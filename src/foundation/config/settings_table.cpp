/*
 * Holds the one table from which flags are declared and settings are loaded: each row ties a key
 * to its flag home, shorthand, kind, help, JQW_ environment variable, built-in default and the
 * Config or LoggingConfig fields it fills. DeclareFlags declares the rows of one home, and Load
 * walks all rows in table order, so rows that share a field act together. YML_CONFIG_FILE and
 * config both fill YamlConfigFile, and a non-empty config value replaces the first; NO_TRACK and
 * no-track share NoTrackJob, which either one turns on. Compile-time checks tie each row's
 * environment name to its key and its default to its kind.
 */
#include "foundation/config/settings_table.h"

#include <algorithm>

namespace quorvex::config {

namespace {

using C = Config;
using L = lumber::LoggingConfig;

// The kind picks both the flag that Declare makes and how BuiltInDefault reads a default: a Switch
// is on only for exactly "true", an Integer goes through ParseInt with 0 on failure, and every
// other kind is kept as text. A row's kind need not match its field: server-port is Text yet fills
// the integer APIServerPort through ToInt.
constexpr cli::FlagType Switch = cli::FlagType::Bool;
constexpr cli::FlagType Integer = cli::FlagType::Int;
constexpr cli::FlagType Text = cli::FlagType::String;
constexpr cli::FlagType TextList = cli::FlagType::StringSlice;  // comma-separated, values add up
// vars is TextEach so that "var2=1,2,3" reaches ReadVars as one entry, which then splits the
// values itself; as a TextList it would be cut at each comma into separate entries.
constexpr cli::FlagType TextEach = cli::FlagType::StringArray;  // each occurrence whole

// A row's .on home declares its flag there and .alsoOn a second one, as target-directory is
// declared under both Root and Analyze with its own help for each. Store::Get looks a flag up by
// the lower-cased key, so a row whose key no declared flag carries is read only from the
// environment, the file or its built-in default.
constexpr FlagHome Root = FlagHome::Root;
constexpr FlagHome Analyze = FlagHome::Analyze;
constexpr FlagHome Serve = FlagHome::Serve;

// In the order of the record's fields.
constexpr Setting kSettings[] = {
    // Names the configuration file; read before every other layer.
    {.key = "quorvex-config", .on = Root, .shorthand = "c", .kind = Text, .help = "the config file to use"},
    {.key = "user", .on = Root, .shorthand = "u", .kind = Text, .help = "Vendrel user name", .env = "JQW_USER",
     .into = {&C::User}},
    {.key = "key", .on = Root, .shorthand = "k", .kind = Text, .help = "Vendrel access key", .env = "JQW_KEY",
     .into = {&C::Key}},
    {.key = "YML_CONFIG_FILE", .kind = Text, .env = "JQW_YML_CONFIG_FILE", .into = {&C::YamlConfigFile}},
    {.key = "config", .on = Root, .shorthand = "i", .kind = Text, .help = "Custom location for quorvex.yaml",
     .env = "JQW_CONFIG", .into = {&C::YamlConfigFile, &C::Config}},
    {.key = "target-directory", .on = Root, .shorthand = "t", .kind = Text,
     .help = "Target directory containing test script to be uploaded", .env = "JQW_TARGET-DIRECTORY",
     .into = {&C::TargetDirectory}, .alsoOn = Analyze, .alsoHelp = "Target directory containing test script"},
    {.key = "LogFile", .kind = Text, .env = "JQW_LOGFILE", .into = {&C::LogFile}},
    {.key = "server-port", .on = Root, .kind = Text, .def = "9191", .help = "Port number for the server",
     .env = "JQW_SERVER-PORT", .into = {&C::APIServerPort}},
    {.key = "LogConfig.EnableConsole", .kind = Switch, .def = "true", .env = "JQW_LOGCONFIG_ENABLECONSOLE",
     .into = {&L::EnableConsole}},
    {.key = "LogConfig.ConsoleJSONFormat", .kind = Switch, .def = "false", .env = "JQW_LOGCONFIG_CONSOLEJSONFORMAT",
     .into = {&L::ConsoleJSONFormat}},
    {.key = "LogConfig.ConsoleLevel", .kind = Text, .def = "info", .env = "JQW_LOGCONFIG_CONSOLELEVEL",
     .into = {&L::ConsoleLevel}},
    {.key = "LogConfig.EnableFile", .kind = Switch, .def = "true", .env = "JQW_LOGCONFIG_ENABLEFILE",
     .into = {&L::EnableFile}},
    {.key = "LogConfig.FileJSONFormat", .kind = Switch, .def = "true", .env = "JQW_LOGCONFIG_FILEJSONFORMAT",
     .into = {&L::FileJSONFormat}},
    {.key = "LogConfig.FileLevel", .kind = Text, .def = "debug", .env = "JQW_LOGCONFIG_FILELEVEL",
     .into = {&L::FileLevel}},
    {.key = "LogConfig.FileLocation", .kind = Text, .def = "./quorvex-cli.log", .env = "JQW_LOGCONFIG_FILELOCATION",
     .into = {&L::FileLocation}},
    {.key = "env", .on = Root, .shorthand = "e", .kind = Text, .def = "prod", .help = "Environment.",
     .env = "JQW_ENV", .into = {&C::Env}, .flagOmitsDefault = true},
    {.key = "static-data-filter", .on = Root, .shorthand = "q", .kind = Text, .help = "DataJson Unique Identifier",
     .env = "JQW_STATIC-DATA-FILTER", .into = {&C::DataJsonIdentifier}},
    // Read from the command line only, each entry parsed as "key=v1,v2".
    {.key = "vars", .on = Root, .kind = TextEach, .help = "Pass Custom Variables to yaml", .into = {&C::Vars}},
    {.key = "verbose", .on = Root, .shorthand = "v", .kind = Switch, .def = "false",
     .help = "should every proxy request be logged to stdout", .env = "JQW_VERBOSE", .into = {&C::Verbose}},
    {.key = "use-zip", .on = Root, .shorthand = "z", .kind = Text, .help = "Path of the zip file to be uploaded",
     .env = "JQW_USE-ZIP", .into = {&C::UseZip}},
    {.key = "NO_TRACK", .kind = Switch, .env = "JQW_NO_TRACK", .into = {&C::NoTrackJob}},
    {.key = "no-track", .on = Root, .kind = Switch, .help = "Shall the progress of the uploaded jobs be tracked",
     .env = "JQW_NO-TRACK", .into = {&C::NoTrackJob}},
    {.key = "preserve-payload", .on = Root, .kind = Switch,
     .help = "Shall the job payload not be deleted after the job has been completed successfully",
     .env = "JQW_PRESERVE-PAYLOAD", .into = {&C::PreserveJobPayload}},
    {.key = "download-artifacts", .on = Root, .kind = Switch, .help = "Shall the artifacts for a job be downloaded",
     .env = "JQW_DOWNLOAD-ARTIFACTS", .into = {&C::DownloadArtifacts}},
    {.key = "download-logs", .on = Root, .kind = Switch, .help = "Shall the stage logs for a job be downloaded",
     .env = "JQW_DOWNLOAD-LOGS", .into = {&C::DownloadStageLogs}},
    {.key = "download-report", .on = Root, .kind = Switch, .help = "Shall the report for a job be downloaded",
     .env = "JQW_DOWNLOAD-REPORT", .into = {&C::DownloadReports}},
    {.key = "labels", .on = Root, .kind = Text, .help = "Labels for a job", .env = "JQW_LABELS",
     .into = {&C::JobLabel}},
    {.key = "download-artifacts-path", .on = Root, .kind = Text,
     .help = "Path of the directory to download artifacts for a job", .env = "JQW_DOWNLOAD-ARTIFACTS-PATH",
     .into = {&C::DownloadArtifactsPath}},
    {.key = "force-clean-artifacts", .on = Root, .kind = Switch, .help = "Shall the artifacts directory be overwritten",
     .env = "JQW_FORCE-CLEAN-ARTIFACTS", .into = {&C::ForceCleanArtifacts}},
    {.key = "scan", .on = Root, .shorthand = "s", .kind = Switch, .help = "Run network scanner", .env = "JQW_SCAN",
     .into = {&C::Scan}},
    {.key = "features", .on = Root, .kind = Text, .help = "Comma-separated experimental feature flags",
     .hidden = true, .env = "JQW_FEATURES", .into = {&C::FeatureFlags}},
    {.key = "env-name", .on = Root, .kind = Text, .help = "Name of the Environment(dev)", .hidden = true,
     .env = "JQW_ENV-NAME", .into = {&C::EnvName}},
    {.key = "concurrency", .on = Root, .kind = Integer, .help = "Concurrency of the job", .env = "JQW_CONCURRENCY",
     .into = {&C::Concurrency}},
    {.key = "runson", .on = Root, .kind = Text, .help = "(comma-separated values of) OS on which the tests should run",
     .env = "JQW_RUNSON", .into = {&C::RunsOn}},
    {.key = "discovery-file", .on = Root, .kind = Text, .help = "Pass the discovery results file generated by Runner",
     .hidden = true, .env = "JQW_DISCOVERY-FILE", .into = {&C::DiscoveryFile}},
    {.key = "download-artifacts-zip", .on = Root, .kind = Switch,
     .help = "Shall the artifacts for a job be downloaded as a zip", .env = "JQW_DOWNLOAD-ARTIFACTS-ZIP",
     .into = {&C::DownloadArtifactsZip}},
    {.key = "hide-file-tree", .on = Analyze, .kind = Switch, .help = "Hide Test File Tree", .env = "JQW_HIDE-FILE-TREE",
     .into = {&C::HideFileTree}},
    {.key = "test-match", .on = Analyze, .kind = TextList,
     .help = "Glob patterns or regular expressions that match test files", .env = "JQW_TEST-MATCH",
     .into = {&C::TestFilesMatch}},
    {.key = "test-ignore", .on = Analyze, .kind = TextList,
     .help = "Glob patterns or regular expressions that should be ignored when looking for the test files",
     .env = "JQW_TEST-IGNORE", .into = {&C::TestFilesIgnore}},
    {.key = "remote", .on = Analyze, .kind = Switch,
     .help = "Run analyzer in remote mode. This will run a demo job on Vendrel and analyze the results",
     .env = "JQW_REMOTE", .into = {&C::Remote}},
    {.key = "tests-per-tunnel", .on = Root, .kind = Integer, .def = "0", .help = "Number of tests to run per tunnel",
     .env = "JQW_TESTS-PER-TUNNEL", .into = {&C::TestsPerTunnel}},
    {.key = "target-path", .on = Root, .kind = TextList, .help = "Glob pattern for the files to upload",
     .env = "JQW_TARGET-PATH", .into = {&C::TargetPath}},
    {.key = "local-resolver", .on = Analyze, .kind = Switch,
     .help = "Use upstream resolver for checking whether URIs are private wrt local. Otherwise it will use the "
             "Ostrel resolvers",
     .env = "JQW_LOCAL-RESOLVER", .into = {&C::LocalResolver}},
    {.key = "onprem-host", .on = Root, .kind = Text, .help = "On Premise Server host to use for running the job",
     .env = "JQW_ONPREM-HOST", .into = {&C::OnPremHost}},
    {.key = "insecure", .on = Root, .kind = Switch,
     .help = "Allow insecure connections to the server (Only for on-prem)", .hidden = true, .env = "JQW_INSECURE", .into = {&C::Insecure}},
    {.key = "job-secret-file", .on = Root, .kind = Text, .help = "File path of with job secrets",
     .env = "JQW_JOB-SECRET-FILE", .into = {&C::SecretsFile}},
    // Written by the login; no flag.
    {.key = "orgId", .kind = Text, .env = "JQW_ORGID", .into = {&C::OrgID}},
    {.key = "orgRole", .kind = Text, .env = "JQW_ORGROLE", .into = {&C::OrgRole}},
    {.key = "exclude-external-binaries", .on = Root, .kind = Switch, .help = "Doesn't download any external binaries",
     .hidden = true, .env = "JQW_EXCLUDE-EXTERNAL-BINARIES", .into = {&C::ExcludeExternalBinaries}},
    {.key = "cli-server-port", .on = Serve, .kind = Text, .help = "Port number for the server", .hidden = true,
     .env = "JQW_CLI-SERVER-PORT", .into = {&C::CliServerPort}},
    {.key = "callback", .on = Serve, .kind = Text, .help = "Callback url to notify", .hidden = true,
     .env = "JQW_CALLBACK", .into = {&C::CallbackURL}},
    // A text flag, read as a switch.
    {.key = "add-testids", .on = Root, .kind = Text, .help = "Add test ids in job summary", .env = "JQW_ADD-TESTIDS",
     .into = {&C::AddTestIds}},
    {.key = "disable-updates", .on = Root, .kind = Switch, .help = "Disable auto update", .env = "JQW_DISABLE-UPDATES",
     .into = {&C::DisableAutoUpdate}},
    {.key = "project_file", .kind = Text, .env = "JQW_PROJECT_FILE", .into = {&C::ProjectFilePath}},
    {.key = "auto-proxy", .on = Root, .kind = Switch,
     .help = "Use detected system proxy. This flag identifies and sets proxies through advanced mechanisms "
             "(including http_proxy and https_proxy variables)",
     .env = "JQW_AUTO-PROXY", .into = {&C::AutoProxy}},
    // No flag: a deployment setting of the configuration file or environment.
    {.key = "ServeAllowedOrigins", .kind = Text, .env = "JQW_SERVEALLOWEDORIGINS", .into = {&C::ServeAllowedOrigins}},
    // Still accepted, with no effect.
    {.key = "health-check", .on = Root, .shorthand = "H", .kind = Switch, .help = "Check the health of Host Services",
     .deprecated = "--health-check flag is now deprecated"},
};

// The environment variable of a key is "JQW_" and the key in upper case with
// every "." replaced by "_"; hyphens stay.
constexpr bool EnvNameFollowsKey(const Setting& s) {
  // Example: key "LogConfig.FileLevel" must pair with "JQW_LOGCONFIG_FILELEVEL", and
  // "target-directory" with "JQW_TARGET-DIRECTORY".
  constexpr std::string_view prefix = "JQW_";
  // Rows read from no environment variable, such as vars and health-check, have nothing to check.
  if (s.env.empty()) return true;
  // Each key character maps to exactly one name character, so the name's length must be the
  // prefix's four plus the key's; this also keeps the index in the loop below in range.
  if (!s.env.starts_with(prefix) || s.env.size() != prefix.size() + s.key.size()) return false;
  for (size_t i = 0; i < s.key.size(); ++i) {
    const char c = s.key[i];
    // Only a to z is raised, by hand since the check runs in a constant expression where
    // std::toupper cannot be called; digits, hyphens, underscores and upper-case letters stay, so
    // "NO_TRACK" expects "JQW_NO_TRACK" and "server-port" expects "JQW_SERVER-PORT".
    const char want = c == '.' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (s.env[prefix.size() + i] != want) return false;
  }
  return true;
}
// A row whose environment name breaks the rule stops the build, so the JQW_ names cannot drift
// from the keys.
static_assert(std::ranges::all_of(kSettings, EnvNameFollowsKey), "an environment name does not follow its key");

// The flags declare the built-in default, so it must read as the flag's kind.
constexpr bool DefaultReadsAsKind(const Setting& s) {
  // A row without a default gives BuiltInDefault nothing, and Store::Get falls through to the
  // flag's declared default when a flag exists.
  if (s.def.empty()) return true;
  switch (s.kind) {
    // Both BuiltInDefault and Declare compare with "true" exactly, so a default such as "True"
    // would silently read as off; only the two lower-case words pass.
    case cli::FlagType::Bool: return s.def == "true" || s.def == "false";
    // Digits only: no sign, blank or suffix, so tests-per-tunnel's "0" passes while a negative
    // default would stop the build.
    case cli::FlagType::Int: return std::ranges::all_of(s.def, [](char c) { return c >= '0' && c <= '9'; });
    // Any text passes, such as env's "prod", which Declare leaves off its flag because that row
    // sets flagOmitsDefault while Load still supplies it.
    case cli::FlagType::String: return true;
    case cli::FlagType::StringSlice:
    // List flags are always declared with an empty default and BuiltInDefault would read a list
    // default as a single text, so no list row may carry one.
    case cli::FlagType::StringArray: return false;
  }
  // A kind value outside the five listed ones fails the check.
  return false;
}
// Together with the assert above, every row is checked at build time; a new row whose default does
// not read as its kind does not compile.
static_assert(std::ranges::all_of(kSettings, DefaultReadsAsKind), "a default does not read as its kind");

}  // namespace

// Returns a view of the static table, valid for the whole run; callers walk it in row order, which
// Load relies on when two rows fill one field.
std::span<const Setting> Settings() { return kSettings; }

}  // namespace quorvex::config
