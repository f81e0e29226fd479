/*
 * Implements the Maven framework builder. Setup runs in a fixed order: it checks Maven's version
 * and gets the runner's version range from the asset manager, then locates the local repository.
 * It installs the runner there unless the installed one is in range, brings the project's
 * extensions file to an in-range runner version, and runs the Appium set-up last. The discovery
 * and execution commands both start from buildBaseCommand and differ in the flags and mode they
 * add. Every range test goes through IsValid and so through the asset manager.
 */
#include "discovery/frameworks/java/maven.h"

#include <pugixml.hpp>

#include <cctype>
#include <filesystem>

#include "discovery/frameworks/java/archive.h"
#include "discovery/frameworks/java/maven_version.h"
#include "foundation/config/config.h"
#include "foundation/downloads/downloader.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "pipeline/core/version_manager.h"
#include "platform/read_file.h"
#include "platform/system.h"
#include "platform/temp_folder.h"
#include "support/format.h"
#include "support/semver.h"
#include "support/strings.h"
#include "support/random_letters.h"
#include "foundation/xmldoc/xmldoc.h"
#include "support/utf8_path.h"

namespace quorvex::java {
namespace {

constexpr std::string_view kRepoFlag = "-Dmaven.repo.local=";
// The effective-settings output may be up to 16 MiB. LATEST and the extensions file may be up to 1
// MiB each.
constexpr size_t kMaxSettingsBytes = size_t{16} << 20;
constexpr size_t kMaxSmallFileBytes = size_t{1} << 20;

// The runner version named by LATEST under the repository; empty when it
// cannot be read. Trailing white space (the line end) is not part of it.
std::string InstalledRunnerVersion(const std::string& m2Dir, lumber::Logger& logger) {
  // LATEST sits at a fixed path under the repository, and "1.4.0\n" yields "1.4.0". A read failure
  // is only logged at debug level, since an empty result makes getJarVersion report the runner as
  // not current.
  const std::string path = m2Dir + "/com/vendrel/LATEST";
  auto text = platform::ReadRegularFile(path, kMaxSmallFileBytes);
  if (!text.ok()) {
    logger.Debugf("failed to open jar latest file path %s, error %v", path, text.err());
    return "";
  }
  std::string version = *text;
  while (!version.empty() && std::isspace(static_cast<unsigned char>(version.back()))) version.pop_back();
  return version;
}

}  // namespace

// Splits at the first '/': "a/b/c" gives "b/c", and "maven" or "/x" give an empty string.
std::string getFrameworkName(const std::string& name) {
  const size_t slash = name.find('/');
  if (slash == std::string::npos || slash == 0) return "";
  return name.substr(slash + 1);
}

// The Appium builder receives only the shared dependencies it needs, and Setup runs it last.
mavenFramework::mavenFramework(BuilderDeps deps)
    : deps_(deps),
      appium_({.yamlConfig = deps.yamlConfig,
               .cfg = deps.cfg,
               .logger = deps.logger,
               .th = deps.th,
               .clients = deps.clients}) {}

std::unique_ptr<core::FrameworkBuilder> NewMavenFrameworkBuilder(BuilderDeps deps) {
  return std::make_unique<mavenFramework>(deps);
}

// An empty discovery type is written back into the shared job-file config, so later command
// building sees "method". A type that is already set is checked against the short framework name.
support::error mavenFramework::Validate(const support::Context&) {
  models::Framework& framework = deps_.yamlConfig.Framework;
  if (framework.DiscoveryType.empty()) {
    framework.DiscoveryType = "method";
    return nullptr;
  }
  const std::string shortName = getFrameworkName(framework.Name);
  const std::string& type = framework.DiscoveryType;
  // For example, "xmltest" passes with "maven/testng" and fails with "maven/junit".
  if (type == "class" || type == "method" || (type == "xmltest" && shortName == "testng")) return nullptr;
  return errs::ErrYmlVal(support::Sprintf("Invalid value provided for discovery type for framework %s", shortName));
}

bool mavenFramework::IsValid(const core::Version& range, const std::string& version) {
  // A lookup error counts as out of range rather than as an error. The on-prem host flag is read
  // afresh on each call.
  auto valid = deps_.assetManager.IsVersionValid(range, version, global::OnPremHostSet.load());
  return valid.ok() && *valid;
}

support::error mavenFramework::Setup(const support::Context& ctx, const std::string&) {
  QVX_TRY(validateMavenVersion(ctx, deps_.runner, deps_.logger));

  auto range = deps_.assetManager.GetAssetVersion(ctx, std::string(kJavaRunnerAsset));
  if (!range.ok()) {
    deps_.logger.ErrorPrettyf(range.err(), support::Sprintf("failed to fetch %s version", kJavaRunnerAsset));
    return range.err();
  }
  deps_.logger.Debugf("got asset version details %+v", range->String());

  const std::string home = platform::HomeDir();
  if (home.empty()) {
    auto err = errs::New("ERR::OS::HOME", "Unable to get home directory. $HOME is not defined");
    deps_.logger.Errorf("%v - failed to get user home directory ", err);
    return err;
  }
  const std::string m2Dir = getMavenDirectory(ctx, home);

  // The runner is installed only when LATEST is missing, unreadable or out of range, and never
  // when Env is "test". The download asks for the range's Max version.
  if (!getJarVersion(m2Dir, *range) && deps_.cfg.Env != "test") {
    QVX_TRY(DownloadAssets(ctx, {{"extVersion", range->Max}, {"m2Dir", m2Dir}}));
    deps_.logger.Debugf("extracted jars successfully");
  } else {
    deps_.logger.Debugf("java runner already up to date");
  }

  const std::string targetDir = deps_.cfg.GetTargetDirectory().value_or("");
  const std::string& workdir = deps_.yamlConfig.Framework.WorkingDirectory;
  // The extensions file goes under the framework's working directory when one is set, otherwise
  // under the configured target directory, which is empty when none is set.
  const std::string path = mavenext::ExtensionsPath(workdir.empty() ? targetDir : workdir);
  QVX_TRY_ASSIGN(ExtensionFile extensions, getExtensionFile(path, *range));
  // The file is written only when its runner entry was not already in range.
  if (!extensions.current) QVX_TRY(createExtensionXMLFile(extensions.file, path));

  if (auto err = appium_.Setup(ctx, targetDir)) {
    deps_.logger.Errorf("failed to setup appium - %v", err);
    return err;
  }
  return nullptr;
}

std::string mavenFramework::getMavenDirectory(const support::Context& ctx, const std::string& home) {
  // The first flag that contains the repository property wins, wherever the property stands in it.
  // Its value is everything after the first '=', so " -Dmaven.repo.local=/r " gives "/r" once
  // trimmed.
  for (const std::string& flag : deps_.yamlConfig.Framework.Flags) {
    const std::string trimmed = support::TrimSpace(flag);
    if (trimmed.find(kRepoFlag) != std::string::npos) return trimmed.substr(trimmed.find('=') + 1);
  }

  // Maven's effective settings, written into a folder of our own.
  auto fromSettings = [&]() -> support::Result<std::string> {
    // The temporary folder belongs to this lambda, so the settings file is available only while it
    // is read here.
    QVX_TRY_ASSIGN(platform::TempFolder folder, platform::TempFolder::Make("qvx-mvn-settings-"));
    const std::string output = folder.path() + "/settings.xml";
    // Maven writes the settings to the file named by -Doutput instead of its output being
    // captured. settingsLimit bounds how long the run may take.
    execute::RunResult run = deps_.runner.Run(
        ctx,
        {.command = execute::Program{.path = "mvn", .args = {"help:effective-settings", "-q", "-Doutput=" + output}},
         .timeLimit = deps_.settingsLimit,
         .capture = false});
    // Only run.error is checked here, and the exit code is not looked at.
    QVX_TRY(run.error);
    QVX_TRY_ASSIGN(std::string bytes, platform::ReadRegularFile(output, kMaxSettingsBytes));
    pugi::xml_document doc;
    QVX_TRY(xmldoc::Load(doc, bytes));
    // localRepository must be non-empty after trimming and must name an existing path. Any failure
    // in this lambda falls back to ~/.m2/repository.
    const std::string repo = support::TrimSpace(xmldoc::ChildText(doc.child("settings"), "localRepository"));
    if (repo.empty()) return support::New("the effective settings name no local repository");
    QVX_TRY_ASSIGN(bool exists, fileutils::CheckIfExists(repo));
    if (!exists) return support::Errorf("the local repository %s does not exist", repo);
    return repo;
  };
  auto repo = fromSettings();
  if (repo.ok()) return *repo;
  deps_.logger.Debugf("failed to determine maven settings %v, using default directory", repo.err());
  return home + "/.m2/repository";
}

// This is true only when LATEST names a non-empty version inside the range.
bool mavenFramework::getJarVersion(const std::string& m2Dir, const core::Version& range) {
  const std::string installed = InstalledRunnerVersion(m2Dir, deps_.logger);
  return !installed.empty() && IsValid(range, installed);
}

support::error mavenFramework::DownloadAssets(const support::Context& ctx,
                                              const std::map<std::string, std::string>& options) {
  // Both option keys are required, and each missing key has its own error.
  const auto version = options.find("extVersion");
  if (version == options.end()) return errs::New("ERR::VER::NTFND", "Version not found. extension version not found");
  const auto m2Dir = options.find("m2Dir");
  if (m2Dir == options.end()) return errs::ErrM2DirNotFound;

  // The archive waits in a folder only this process can reach until it is
  // unpacked; the folder goes with everything in it.
  auto folder = platform::TempFolder::Make("qvx-java-runner-");
  if (!folder.ok()) return folder.err();
  // A random eight-character suffix names the archive inside the fresh folder.
  const std::string archive = folder->path() + "/java-runner-" + support::RandSeq(8) + ".zip";
  if (auto err = downloadLatestJar(ctx, version->second, archive)) {
    deps_.logger.Errorf("%v - failed to download jars", err);
    return err;
  }
  // An unpack failure is rewrapped with the ERR::ZIP::UN_ARC code, and the original error is kept
  // as its cause.
  if (auto err = Unarchive(archive, m2Dir->second)) {
    auto coded = errs::New("ERR::ZIP::UN_ARC", "Unable to un archive. " + err.Error(), {}, err);
    deps_.logger.Errorf("%v - failed to unarchive file", coded);
    return coded;
  }
  return nullptr;
}

support::error mavenFramework::downloadLatestJar(const support::Context& ctx, const std::string& version,
                                                 const std::string& archivePath) {
  // The version comes from the service: it names a folder of the download
  // host only when it is a version.
  if (!support::ParseSemver(version).ok()) {
    return errs::New("ERR::JAR::DOWN",
                     support::Sprintf("Unable to download jar dependency. %q is not a version", version));
  }
  // A missing endpoint for the environment yields an empty base. Trailing slashes are stripped so
  // that the join adds exactly one: a base "<host>/runners//" with version "1.4.0" gives
  // "<host>/runners/1.4.0/java-runner.zip".
  std::string base = global::Endpoint(global::JavaRunnerDownloadLink, deps_.cfg.Env).value_or("");
  while (base.ends_with('/')) base.pop_back();
  const std::string url = base + "/" + httpclient::PathSegment(version) + "/java-runner.zip";
  QVX_TRY(deps_.downloader.Download(ctx, url, archivePath, downloads::Payload::Jars));
  deps_.logger.Debugf("Jars downloaded successfully");
  return nullptr;
}

// Each failure is logged and returned under its own ERR code.
support::Result<mavenFramework::ExtensionFile> mavenFramework::getExtensionFile(const std::string& path,
                                                                                const core::Version& range) {
  auto exists = fileutils::CheckIfExists(path);
  if (!exists.ok()) {
    auto err = errs::New("ERR::FILE::CHK", "Unable to check if file exists or not. " + exists.err().Error());
    deps_.logger.Errorf("%v - failed to check if xml exists.", err);
    return support::error(err);
  }
  if (!*exists) {
    // When no file exists, the built-in one is used and `current` stays false, so Setup always
    // writes it. Its runner version is raised to range.Max only when it is out of range.
    ExtensionFile built{.file = mavenext::ExtensionsFile::BuiltIn()};
    if (!IsValid(range, *built.file.RunnerVersion())) {
      deps_.logger.Debugf("bumping version in extension.yml to %s", range.Max);
      built.file.SetRunnerVersion(range.Max);
    }
    return built;
  }
  auto bytes = platform::ReadRegularFile(path, kMaxSmallFileBytes);
  if (!bytes.ok()) {
    auto err = errs::New("ERR::OS::READ", "Unable to read file. " + bytes.err().Error());
    deps_.logger.Errorf("%v - failed to read xml file in path %s.", err, path);
    return support::error(err);
  }
  auto parsed = mavenext::ExtensionsFile::Parse(*bytes);
  if (!parsed.ok()) {
    auto err = errs::New("ERR::XML::UNMAR", "Unable to unmarshal Xml contents. " + parsed.err().Error());
    deps_.logger.Errorf("%v - failed to unmarshal  xml in path %s.", err, path);
    return support::error(err);
  }
  // An existing file is current only when it names a runner version inside the range. Otherwise
  // the entry is set to range.Max, and the bump is logged only when an entry already existed.
  ExtensionFile found{.file = std::move(*parsed)};
  const auto runner = found.file.RunnerVersion();
  found.current = runner && IsValid(range, *runner);
  if (!found.current) {
    if (runner) deps_.logger.Debugf("bumping version in extension.yml to %s", range.Max);
    found.file.SetRunnerVersion(range.Max);
  }
  return found;
}

// Missing parent folders are created first, then the file is written in full, replacing any
// existing one.
support::error mavenFramework::createExtensionXMLFile(const mavenext::ExtensionsFile& file, const std::string& path) {
  if (auto err = fileutils::CreateIfNotExists(support::Utf8Path(path).parent_path().string(), true)) {
    auto coded = errs::New("ERR::FILE::CHK", "Unable to check if file exists or not. " + err.Error());
    deps_.logger.Errorf("%v - failed to create directory.", coded);
    return coded;
  }
  if (auto err = fileutils::WriteFileReplacing(path, file.Text(), 0644)) {
    auto coded = errs::New("ERR::OS::WRITE", "Unable to write file. " + err.Error());
    deps_.logger.Errorf("%v - failed to write file.", coded);
    return coded;
  }
  return nullptr;
}

// User flags go between -Dframework and the type flag, and the "method" discovery type adds no
// flag at all.
std::vector<std::string> mavenFramework::buildBaseCommand() const {
  const models::Framework& framework = deps_.yamlConfig.Framework;
  std::vector<std::string> command{"mvn", "test", "-Dframework=" + getFrameworkName(framework.Name)};
  command.insert(command.end(), framework.Flags.begin(), framework.Flags.end());
  if (framework.DiscoveryType == "class") command.push_back("-DdiscoveryType=class");
  if (framework.DiscoveryType == "xmltest") command.push_back("-DdiscoveryType=xmltest");
  return command;
}

// For example, "maven/testng" with flags ["-X"], type "class" and no discovery flags gives "mvn
// test -Dframework=testng -X -DdiscoveryType=class -Dmode=discover -DfailIfNoTests=false".
support::Result<execute::Command> mavenFramework::GetDiscoveryCommandAndArgs(const support::Context&) {
  std::vector<std::string> command = buildBaseCommand();
  const auto& flags = deps_.yamlConfig.Framework.DiscoveryFlags;
  command.insert(command.end(), flags.begin(), flags.end());
  command.push_back("-Dmode=discover");
  command.push_back("-DfailIfNoTests=false");
  // The parts are joined with single spaces and no quoting, so each flag reaches the shell exactly
  // as written.
  return execute::Command{execute::CommandLine{.line = support::Join(command, " ")}};
}

// `flag` matters only for TestNG, where it selects -DngTests instead of -Dtest. For "maven/junit",
// the mode flag is left out and -Dtest is used whatever `flag` is. In both cases the test name is
// quoted with %q.
std::string mavenFramework::GetExecutionCommand(const std::string& test, bool flag) {
  std::vector<std::string> command = buildBaseCommand();
  const auto& flags = deps_.yamlConfig.Framework.RunnerFlags;
  command.insert(command.end(), flags.begin(), flags.end());
  const bool testng = getFrameworkName(deps_.yamlConfig.Framework.Name) == "testng";
  if (testng) command.push_back("-Dmode=execute");
  command.push_back(support::Sprintf(testng && flag ? "-DngTests=%q" : "-Dtest=%q", test));
  return support::Join(command, " ");
}

}  // namespace quorvex::java
