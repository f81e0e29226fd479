/*
 * Prepares a Tosca job without discovering anything: Validate refuses Appium, the discovery
 * command is empty, and Setup does the work. Setup checks the Tosca keys first. Only when the job
 * file lacks the database type or the connection string does it find a ".tws" workspace file in
 * the working directory and read the missing values from it by XPath, parsing the file afresh for
 * each lookup. The type must be "mssql" or "oracle" whichever way it came, and each Setup call
 * ends by storing a new random branch prefix.
 */
#include "discovery/frameworks/tosca/tosca.h"

#include <pugixml.hpp>

#include "foundation/lumber/logger.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/xmldoc/xmldoc.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/read_file.h"
#include "support/format.h"
#include "support/uuid.h"

namespace quorvex::tosca {
namespace {

// A workspace file is a small text; anything larger is not one.
constexpr size_t kWorkspaceCap = size_t{64} << 20;

// XPath locations inside the workspace file for the repository's database type and its connection
// data; Lookup takes the text of the first match.
constexpr char kRepoClassPath[] = "TCWorkspace//CommonRepository//RepoClass";
constexpr char kConnectionDataPath[] = "TCWorkspace//CommonRepository//ConnectionData";

bool SupportedDB(const std::string& db) {
  return db == "mssql" || db == "oracle";
}

// Reads the workspace file in the encoding it declares; a document type in it
// is left out, so nothing it declares is ever expanded.
support::error getXMLNode(pugi::xml_document& doc, const std::string& path, lumber::Logger& logger) {
  // Capped read: a file past 64 MiB fails here instead of being loaded.
  auto text = platform::ReadRegularFile(path, kWorkspaceCap);
  if (!text.ok()) {
    logger.Errorf("error occurred while reading build file %s, %v", path, text.err());
    return text.err();
  }
  return xmldoc::Load(doc, *text);
}

// The text of the first element the path finds, or nullopt.
support::Result<std::optional<std::string>> Lookup(const std::string& file, const char* xpath, lumber::Logger& logger) {
  pugi::xml_document doc;
  QVX_TRY(getXMLNode(doc, file, logger));
  const pugi::xpath_node found = doc.select_node(xpath);
  // An absent element is a value, not an error, so each caller decides what a missing setting
  // means.
  if (!found) return std::optional<std::string>();
  return std::optional<std::string>(xmldoc::TextOf(found.node()));
}

}  // namespace

support::error toscaFrameWork::Validate(const support::Context& /*ctx*/) {
  if (deps_.ymlCfg.Appium.GetBoolValue()) return support::New("appium framework not supported for tosca framework");
  return nullptr;
}

support::Result<execute::Command> toscaFrameWork::GetDiscoveryCommandAndArgs(const support::Context& /*ctx*/) {
  return execute::Command{execute::CommandLine{}};
}

support::error toscaFrameWork::validateYaml() const {
  const auto& args = deps_.ymlCfg.Framework.ToscaArgs;
  if (!args) return support::New("missing tosca args in yaml");
  if (args->Project.User.empty()) return support::New("missing project user in tosca args in yaml");
  if (args->DiscoveryObject.empty()) {
    return support::Errorf("Discovery object not found in yaml. Please provide one of: \n%v\n%v\n", "executionList",
                           "executionEntry");
  }
  return nullptr;
}

support::error toscaFrameWork::setTWSFile() {
  models::Framework& fw = deps_.ymlCfg.Framework;
  // An unset working directory is filled in on the job model itself, so later steps see the target
  // directory too.
  if (fw.WorkingDirectory.empty()) fw.WorkingDirectory = deps_.cwd;
  auto files = fileutils::FindFilesWithExt(fw.WorkingDirectory, ".tws");
  if (!files.ok()) {
    deps_.logger.ErrorPrettyf(files.err(), "error finding tws files");
    return files.err();
  }
  // The first path in the returned order that is a file wins; any others are ignored.
  for (const auto& file : *files) {
    if (!fileutils::FileExists(file)) continue;  // a folder whose name ends so
    twsFilePath_ = file;
    return nullptr;
  }
  return support::New("no tws file found");
}

support::error toscaFrameWork::setDBConfigs() {
  models::ToscaProject& project = deps_.ymlCfg.Framework.ToscaArgs->Project;
  if (project.DB.empty()) {
    auto type = Lookup(twsFilePath_, kRepoClassPath, deps_.logger);
    // A read or parse failure and an absent RepoClass element both end in this same error.
    if (!type.ok() || !type->has_value()) return support::New("error finding dbType");
    // Only a type read from the workspace is checked here; a type given in the job file is checked
    // by Setup.
    if (!SupportedDB(**type)) {
      return support::Errorf("Support for %v DB type is not added yet. Please contact support.", **type);
    }
    project.DB = **type;
  }
  deps_.logger.Debugf("\nWorkspace DB type: %v", project.DB);
  if (project.ConnectionString.empty()) {
    QVX_TRY_ASSIGN(auto connection, Lookup(twsFilePath_, kConnectionDataPath, deps_.logger));
    // Unlike the type lookup, a read or parse error is passed on as it is; only a missing element
    // gets this message.
    if (!connection) return support::Errorf("no ConnectionData element in workspace file %s", twsFilePath_);
    project.ConnectionString = *connection;
  }
  return nullptr;
}

support::error toscaFrameWork::Setup(const support::Context& /*ctx*/, const std::string& /*codeDir*/) {
  if (auto err = validateYaml()) return support::Errorf("yaml validation failed: %v", err);
  models::ToscaProject& project = deps_.ymlCfg.Framework.ToscaArgs->Project;
  // The workspace is sought only when a value is missing, so a job file that gives both needs no
  // ".tws" file at all.
  if (project.ConnectionString.empty() || project.DB.empty()) QVX_TRY(setTWSFile());
  QVX_TRY(setDBConfigs());
  // Catches a database type written in the job file, which setDBConfigs keeps without checking.
  if (!SupportedDB(project.DB)) {
    deps_.logger.Errorf("%s db type is not supported. Please provide one of: %s | %s", project.DB, "oracle", "mssql");
    return support::New("unsupported db type");
  }
  // Set on every Setup call, so two runs of the same job never share a prefix.
  project.BranchPrefix = support::NewRandomUUID();
  return nullptr;
}

}  // namespace quorvex::tosca
