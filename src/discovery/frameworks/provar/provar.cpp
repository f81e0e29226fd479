/*
 * Checks and completes the Provar settings in the job model, builds the shell commands that fetch
 * Provar and ANT on the remote machines, and writes the build file's copy through
 * updateBuildXMLFile. Setup sets the order. validateFrameWork must succeed before setDefaultValues
 * and getPreCommand run, because those two dereference framework additional_args, and only
 * validateFrameWork checks that it is present. The version helpers decide which download folder
 * holds a Provar archive, and QuoteURL makes each fetched URL a single shell word. The discovery
 * and execution commands are read back from the same additional_args that Setup fills.
 */
#include "discovery/frameworks/provar/provar.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <string_view>

#include "discovery/frameworks/provar/build_file.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::provar {
namespace {

// Used when the job names no ANT version. It has an entry in kAntArchives, so the default passes
// the check in validateFrameWork.
constexpr std::string_view kDefaultAntVersion = "1.9.16";
// Relative to the project folder. Setup resolves it inside codeDir before reading it.
constexpr std::string_view kDefaultBuildFile = "ANT/build.xml";
// Stored in additional_args when the job names no licence key.
constexpr std::string_view kDefaultLicenseKeyName = "provarLicense";

// One downloadable ANT release. A job may name only the versions listed in kAntArchives.
struct AntArchive {
  std::string_view version;
  std::string_view path;  // behind the ANT download site
};
constexpr AntArchive kAntArchives[] = {
    {"1.9.16", "//ant/binaries/apache-ant-1.9.16-bin.zip"},
    {"1.10.13", "//ant/binaries/apache-ant-1.10.13-bin.zip"},
};

// The archive of ANT `version`; null for a version without one.
const AntArchive* FindAnt(std::string_view version) {
  const auto* found = std::find_if(std::begin(kAntArchives), std::end(kAntArchives),
                                   [&](const AntArchive& ant) { return ant.version == version; });
  return found == std::end(kAntArchives) ? nullptr : found;
}

// Provar versions whose archive carries libraries that clash with ANT's.
constexpr std::string_view kJnaClashVersions[] = {"2.9.2.04", "2.10.1.05"};

// Parses one part as a decimal number. A part with anything after the digits, an empty part or an
// out-of-range part gives 0, so "3a" and "" both compare as 0.
int64_t VersionPart(std::string_view part) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  return ec == std::errc() && end == part.data() + part.size() ? value : 0;
}

// The version less its last "."-separated part; "latest" stays.
std::string getBaseProvarVersion(const std::string& version) {
  if (version == "latest") return version;
  const size_t dot = version.rfind('.');
  return dot == std::string::npos ? "" : version.substr(0, dot);
}

// The extension FORFILES searches for. An unknown discovery type gives "", and Setup refuses that.
std::string FileExtension(const std::string& type) {
  if (type == "plan") return "testinstance";
  if (type == "test") return "testcase";
  return "";
}

// Every configuration refusal in this builder returns the coded job-file validation error.
support::error Invalid(const std::string& rule) {
  return errs::ErrYmlVal(rule);
}

}  // namespace

int CompareVersion(const std::string& a, const std::string& b) {
  const std::vector<std::string> left = support::Split(a, '.');
  const std::vector<std::string> right = support::Split(b, '.');
  // Only the parts both versions have are compared, as numbers: "2.9" against "2.10" compares 9
  // with 10 and gives -1.
  for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const int64_t l = VersionPart(left[i]);
    const int64_t r = VersionPart(right[i]);
    if (l != r) return l > r ? 1 : -1;
  }
  if (left.size() == right.size()) return 0;
  return left.size() > right.size() ? 1 : -1;
}

std::string BuildDownloadURL(const std::string& base, const std::string& version) {
  const std::string folder =
      version == "latest" || CompareVersion(version, "2.11.3.11") == 1 ? version : getBaseProvarVersion(version);
  return support::Sprintf("%s/%s/Provar_ANT_%s.zip", base, folder, version);
}

std::string QuoteURL(const std::string& url) {
  // The cast to unsigned char keeps isalnum's argument in its defined range for bytes above 127.
  const bool plain = std::all_of(url.begin(), url.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view(":/._~%?=+-").find(static_cast<char>(c)) != std::string_view::npos;
  });
  if (plain) return url;
  // The remote machines' POSIX shell: a quote inside ends the quoted part,
  // adds an escaped quote and opens a new one.
  std::string out = "'";
  for (char c : url) {
    if (c == '\'') {
      // For example, a URL holding it's comes out as 'it'\''s' inside the quoted word.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

support::error provarFrameWork::Validate(const support::Context& /*ctx*/) {
  if (deps_.yamlConfig.Appium.GetBoolValue())
    return support::New("appium framework not supported for provar framework");
  return nullptr;
}

support::error provarFrameWork::DownloadAssets(const support::Context& /*ctx*/,
                                               const std::map<std::string, std::string>& /*options*/) {
  // Nothing is fetched locally. The remote machines fetch Provar and ANT through the commands that
  // getPreCommand adds.
  deps_.logger.Debugf("Skipping download assets");
  return nullptr;
}

support::Result<execute::Command> provarFrameWork::GetDiscoveryCommandAndArgs(const support::Context& /*ctx*/) {
  const auto& extra = deps_.yamlConfig.Framework.AdditionalArgs;
  // With no additional_args the command line is empty.
  return execute::Command{execute::CommandLine{.line = extra ? extra->DiscoveryCommand : std::string()}};
}

std::string provarFrameWork::GetExecutionCommand(const std::string& /*test*/, bool /*flag*/) {
  const auto& extra = deps_.yamlConfig.Framework.AdditionalArgs;
  // The copy lies beside the user's build file, so the command first changes into that folder. A
  // build file named without a folder has an empty parent, which becomes ".". The raw string
  // leaves $test for the remote shell to expand.
  std::string folder = support::Utf8Path(extra ? extra->BuildFilePath : "").parent_path().generic_string();
  if (folder.empty()) folder = ".";
  return support::Sprintf(R"(cd %s ; ./ant_latest/apache-ant-1.9.16/bin/ant -f %s -Dunit.test="$test")", folder,
                          std::string(kBuildCopyName));
}

support::error provarFrameWork::validateFrameWork() {
  models::ZentrailYamlConfig& job = deps_.yamlConfig;
  models::Framework& fw = job.Framework;
  // Every Provar job is auto-split. The flag is set even when the checks below then refuse the
  // job.
  job.AutoSplit = true;
  if (fw.Name != "provar") return Invalid("Invalid framework name");
  if (!fw.AdditionalArgs) return Invalid("additional_args not defined");
  models::AdditionalArgs& extra = *fw.AdditionalArgs;
  // An empty level is logged here, then logged again and refused by the final else branch.
  if (extra.DiscoveryLevel.empty()) deps_.logger.Errorf("no discovery level mentioned for provar framework");
  if (extra.DiscoveryLevel == "file") {
    deps_.logger.Debugf("file level is selected for test discovery");
  } else if (extra.DiscoveryLevel == "folder") {
    deps_.logger.Debugf("folder level is selected for test discovery");
  } else {
    deps_.logger.Errorf("invalid discovery level mentioned for provar framework");
    return Invalid("invalid discovery level mentioned for provar framework");
  }
  // The ANT version is defaulted before the check, so only a version the job names explicitly can
  // be refused, and that happens before any command is built.
  if (fw.Version.empty()) fw.Version = "latest";
  if (extra.AntVersion.empty()) extra.AntVersion = std::string(kDefaultAntVersion);
  if (!FindAnt(extra.AntVersion)) return Invalid("ant version " + extra.AntVersion + " is not supported");
  return nullptr;
}

void provarFrameWork::setDefaultValues() {
  models::Framework& fw = deps_.yamlConfig.Framework;
  // Dereferences additional_args without a check, so it may only run after validateFrameWork has
  // succeeded.
  models::AdditionalArgs& extra = *fw.AdditionalArgs;
  if (extra.BuildFilePath.empty()) extra.BuildFilePath = std::string(kDefaultBuildFile);
  if (extra.LicenseKeyName.empty()) extra.LicenseKeyName = std::string(kDefaultLicenseKeyName);
  if (fw.Version == "latest" || CompareVersion(fw.Version, "2.12.2") >= 0) extra.MapCloudOptionToQZOption = true;
}

support::Result<std::vector<std::string>> provarFrameWork::getPreCommand() const {
  const models::Framework& fw = deps_.yamlConfig.Framework;
  const models::AdditionalArgs& extra = *fw.AdditionalArgs;
  // The job's own download URL is used as given. The site for cfg.Env is looked up only when the
  // job has none.
  std::string provarURL = fw.DownloadURL;
  if (provarURL.empty()) {
    auto base = global::Endpoint(global::ProvarDownloadLink, deps_.cfg.Env);
    // An environment without a Provar site fails the whole setup, as does one without an ANT site
    // below.
    if (!base) return support::error(errs::ErrInvalidEnv);
    provarURL = BuildDownloadURL(*base, fw.Version);
  }
  auto antBase = global::Endpoint(global::AntDownloadLink, deps_.cfg.Env);
  if (!antBase) return support::error(errs::ErrInvalidEnv);
  const AntArchive* ant = FindAnt(extra.AntVersion);
  // validateFrameWork has already refused any version without an archive. The empty path only
  // covers a call made without that check.
  const std::string antPath = ant ? std::string(ant->path) : "";
  // Each step works on what the one before made: Provar unpacked into ProvarHome, then the
  // unpacked ANT folder moved to ant_latest.
  std::vector<std::string> commands = {
      "mkdir ProvarHome",
      "curl -o Provar_ANT.zip " + QuoteURL(provarURL),
      "unzip -o Provar_ANT.zip -d ProvarHome",
      "rm Provar_ANT.zip",
      "curl  " + QuoteURL(*antBase + antPath) + " -o ant.zip",
      "mkdir ant_temp",
      "unzip -o ant.zip -d ant_temp",
      "mv ant_temp/apache-ant-" + extra.AntVersion + "/ ant_latest",
  };
  // Runs only for the exact versions in kJnaClashVersions. rm -f keeps a jar that is already
  // missing from failing the remote set-up.
  if (std::find(std::begin(kJnaClashVersions), std::end(kJnaClashVersions), fw.Version) !=
      std::end(kJnaClashVersions)) {
    commands.emplace_back("rm -f ProvarHome/lib/com.sun.jna.platform_5.8.0.jar");
    commands.emplace_back("rm -f ProvarHome/lib/com.sun.jna_5.8.0.jar");
  }
  return commands;
}

support::error provarFrameWork::Setup(const support::Context& /*ctx*/, const std::string& codeDir) {
  // Runs first because setDefaultValues and getPreCommand dereference additional_args.
  QVX_TRY(validateFrameWork());
  setDefaultValues();
  models::ZentrailYamlConfig& job = deps_.yamlConfig;
  models::AdditionalArgs& extra = *job.Framework.AdditionalArgs;
  QVX_TRY_ASSIGN(auto commands, getPreCommand());
  auto& pre = job.PreDirectives.Commands;
  // Appended after any pre-commands the job already has.
  pre.insert(pre.end(), commands.begin(), commands.end());
  // Quick run mode stops after the fetch commands. No build file copy is written and no discovery
  // command is stored.
  if (job.QuickRunMode) return nullptr;

  // The build file is a name from the job file: it must stay inside the
  // project, links included.
  QVX_TRY_ASSIGN(auto buildFile, fileutils::ResolveInside(codeDir, extra.BuildFilePath));
  // The setup fails if the build file cannot be resolved inside the project, read, parsed or
  // written.
  QVX_TRY(updateBuildXMLFile(
      buildFile,
      {.level = extra.DiscoveryLevel, .type = job.Framework.DiscoveryType, .browsers = !extra.Browsers.empty()},
      deps_.logger));
  // A discovery command the user gave is kept and marked as user-defined. The discovery type is
  // then not checked.
  if (!extra.DiscoveryCommand.empty()) {
    job.Framework.UserDefineDiscovery = true;
    return nullptr;
  }
  const std::string extension = FileExtension(job.Framework.DiscoveryType);
  if (extension.empty()) return Invalid("invalid discovery type mentioned for provar framework");
  // A recursive Windows FORFILES walk from the current folder that echoes each match's relative
  // path. For example, type "plan" searches for *.testinstance.
  extra.DiscoveryCommand = support::Sprintf(R"(FORFILES /S /P . /M *.%s /C "cmd /c echo @relpath")", extension);
  return nullptr;
}

}  // namespace quorvex::provar
