// Default artefact names, e-mail lists and link validities, the rotation of
// the local artefact folders, and the partial-report entries.
//
// What an earlier run left in an artefact's local folder is moved into a
// sibling of the artefact root ending in "-old" before the folder is removed.
// Artefact names come from the job file, so every folder they name must stay
// inside the artefact root, and nothing is moved or removed unless it lies
// strictly inside the target directory; all of that is checked before the
// first file moves.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/errs/errs.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"
#include "platform/file_io.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::yamlconfigmanager {

namespace fs = std::filesystem;

namespace {

constexpr int kYellow = 33;
constexpr int kCyan = 36;
constexpr int64_t kMaxLinkValidityDays = 60;
constexpr int64_t kDefaultLinkValidityDays = 2;
constexpr unsigned kFileMode = 0644;

errs::Err RemoveAllError(const support::error& cause) {
  return errs::New("ERR::OS::RMVALL", "Unable to remove path and its sub directory. " + cause.Error(), {}, cause);
}

std::string TrimmedSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(support::Utf8Path(path), ec).type() != fs::file_type::not_found && !ec;
}

// One address in the RFC 5322 forms people write: a bare addr-spec, or a
// display name followed by the addr-spec in angle brackets.
support::error ParseAddress(std::string_view part) {
  std::string text = support::Trim(part);
  if (text.empty()) return support::New("mail: no address");
  std::string addr = text;
  if (text.back() == '>') {
    const size_t open = text.rfind('<');
    if (open == std::string::npos) return support::New("mail: unclosed angle-addr");
    addr = text.substr(open + 1, text.size() - open - 2);
  } else if (text.find_first_of("<>") != std::string::npos) {
    return support::New("mail: expected single address");
  }
  const size_t at = addr.rfind('@');
  if (at == std::string::npos) return support::New("mail: missing @ in addr-spec");
  const std::string local = addr.substr(0, at);
  const std::string domain = addr.substr(at + 1);
  if (local.empty()) return support::New("mail: no local-part");
  if (domain.empty()) return support::New("mail: no domain in addr-spec");
  for (char c : addr) {
    if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '<' || c == '>' || c == '(' || c == ')') {
      return support::New("mail: expected single address");
    }
  }
  if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string::npos) {
    return support::New("mail: invalid domain");
  }
  return nullptr;
}

// Every file below `folder` (at any depth, links not followed), in lexical
// order.
support::Result<std::vector<std::string>> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(support::Utf8Path(folder), fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type != fs::file_type::directory) files.push_back(it->path().string());
  }
  if (ec) return support::Errorf("walk %s: %s", folder, ec.message());
  std::sort(files.begin(), files.end());
  return files;
}

// The local folder of each artefact below `root`, each checked before
// anything is moved or removed: it stays inside `root`, and one that exists
// may be removed; with `forceClean`, `root` too.
support::Result<std::vector<std::string>> CheckedArtefactFolders(
    const std::vector<models::UploadArtefactsStruct>& artefacts, const std::string& root, const std::string& targetDir,
    bool forceClean) {
  std::vector<std::string> folders;
  for (const auto& artefact : artefacts) {
    auto folder = fileutils::JoinInside(root, artefact.Name);
    if (!folder.ok() || support::Utf8Path(*folder).lexically_normal() == support::Utf8Path(root).lexically_normal()) {
      return support::error(
          errs::ErrYmlVal(support::Sprintf("artefact name %q leads outside its folder %s", artefact.Name, root)));
    }
    if (Exists(*folder)) {
      if (auto err = fileutils::CheckRemovable(targetDir, targetDir, *folder)) {
        return support::error(RemoveAllError(err));
      }
    }
    folders.push_back(*folder);
  }
  if (forceClean && Exists(root)) {
    if (auto err = fileutils::CheckRemovable(targetDir, targetDir, root)) return support::error(RemoveAllError(err));
  }
  return folders;
}

// The files of a folder that holds any (or cannot be read) moved to the same
// places below `old` as below `root`, so that a run never mixes its
// artefacts with an earlier run's.
support::error MoveAsideFilledFolder(lumber::Logger& logger, const std::string& folder, const std::string& root,
                                     const std::string& old, const std::string& sibling) {
  if (!Exists(folder)) return nullptr;
  std::error_code ec;
  const bool empty = fs::is_empty(support::Utf8Path(folder), ec);
  if (ec) logger.Debugf("Error in opening the artifacts folder: %s", folder);
  if (!ec && empty) return nullptr;
  logger.Debugf("The artifacts folder %s is not empty, moving it to a separate directory %s", folder, sibling);
  auto files = FilesBelow(folder);
  if (!files.ok()) {
    errs::Err walk = errs::New("ERR::FILE::WALK", "Unable to walk directory. " + files.err().Error(), {}, files.err());
    lumber::RecordsOnly(logger).ErrorPrettyf(walk, support::Sprintf("Unable to parse target [%s] directory.", folder));
    return walk;
  }
  for (const auto& file : *files) {
    // The same place below the "-old" sibling as below the root; the path
    // type reads separators as the system does (on Windows a walked path and
    // the root may differ in them).
    const std::string destination =
        (support::Utf8Path(old) / support::Utf8Path(file).lexically_relative(support::Utf8Path(root))).string();
    if (auto err = MoveFile(file, destination)) {
      lumber::RecordsOnly(logger).ErrorPrettyf(err, support::Sprintf("Unable to move %s to %s", file, destination));
      return err;
    }
  }
  return nullptr;
}

}  // namespace

support::Result<models::TextList> validateAddresses(const models::TextList& list) {
  models::TextList out;
  for (const auto& entry : list) {
    for (const std::string& part : support::Split(entry, ',')) {
      out.push_back(support::Trim(part));
      if (!support::EqualFold(part, "currentUser") && !support::EqualFold(part, "org")) {
        if (auto err = ParseAddress(part)) {
          return support::Errorf("error in parsing email: %s, error: %v", part, err);
        }
      }
    }
  }
  return out;
}

support::Result<int64_t> YamlConfigManager::getLinkValidity(int64_t days) {
  if (days < 0) return errs::ErrYmlVal("Link validity cannot be negative");
  if (days == 0) return kDefaultLinkValidityDays;
  if (days > kMaxLinkValidityDays) {
    logger_.Warnf("Link validity value should be less than or equal to %v days", kMaxLinkValidityDays);
    return kMaxLinkValidityDays;
  }
  return days;
}

support::error YamlConfigManager::checkEmail(models::EmailOpts& email) {
  if (!email.To.empty()) {
    QVX_TRY_ASSIGN(email.To, validateAddresses(email.To));
  }
  if (email.LinkValidity != 0) {
    QVX_TRY_ASSIGN(email.LinkValidity, getLinkValidity(email.LinkValidity));
  }
  return nullptr;
}

support::error MoveFile(const std::string& source, const std::string& destination) {
  auto in = platform::InputFile::Open(source);
  if (!in.ok()) return errs::ErrOsOpen(in.err());
  (void)fileutils::CreateIfNotExists(support::Utf8Path(destination).parent_path().string(), true);
  auto out = platform::OutputFile::Create(destination, kFileMode);
  if (!out.ok()) return errs::ErrOsCreateFile(out.err());
  char buffer[64 * 1024];
  uint64_t offset = 0;
  while (true) {
    auto got = in->ReadAt(offset, buffer, sizeof buffer);
    if (!got.ok()) return errs::ErrIoCopy(got.err());
    if (*got == 0) break;
    if (auto err = out->Write(std::string_view(buffer, *got))) return errs::ErrIoCopy(err);
    offset += *got;
  }
  if (auto err = out->Close()) return errs::ErrIoCopy(err);
  if (auto err = platform::RemoveFile(source)) return errs::ErrOsRemove(err);
  return nullptr;
}

void YamlConfigManager::ValidateArtefactName(models::ZentrailYamlConfig& model) {
  int counter = 1;
  for (auto& artefact : model.UploadArtefacts) {
    if (!artefact.Name.empty()) continue;
    artefact.Name = support::Sprintf("Quorvex-Artefact-%d", counter++);
    logger_.Warnf("%s No Artefact name provided, Assigning a default value of %s", terminal_.Colored("WARN:", kYellow),
                  terminal_.Colored(artefact.Name, kCyan));
  }
}

support::error YamlConfigManager::prepareArtefactFolders(models::ZentrailYamlConfig& model) {
  const std::string root =
      TrimmedSlashes(cfg_.DownloadArtifactsPath.empty() ? targetDir_ + "/artifacts" : cfg_.DownloadArtifactsPath);
  const std::string old = root + "-old";
  QVX_TRY_ASSIGN(const std::vector<std::string> folders,
                 CheckedArtefactFolders(model.UploadArtefacts, root, targetDir_, cfg_.ForceCleanArtifacts));
  for (size_t i = 0; i < model.UploadArtefacts.size(); ++i) {
    QVX_TRY(checkEmail(model.UploadArtefacts[i].Email));
    const std::string& folder = folders[i];
    QVX_TRY(MoveAsideFilledFolder(logger_, folder, root, old, old + "/" + model.UploadArtefacts[i].Name));
    std::error_code ec;
    fs::remove_all(support::Utf8Path(folder), ec);
    if (ec) return RemoveAllError(support::Errorf("remove %s: %s", folder, ec.message()));
  }
  if (cfg_.ForceCleanArtifacts) {
    std::error_code ec;
    fs::remove_all(support::Utf8Path(root), ec);
    if (ec) return RemoveAllError(support::Errorf("remove %s: %s", root, ec.message()));
  }
  return nullptr;
}

support::error YamlConfigManager::validatePartialReports(models::ZentrailYamlConfig& model) {
  for (auto& report : model.PartialReports) {
    if ((model.IsPointOne() || model.IsPointTwo()) && model.Report && !report.Type.empty() && report.Type != "html" &&
        report.Type != "json" && report.Type != "xml" && report.Type != "zip") {
      return errs::ErrYamlPartialReportsType;
    }
    if (report.Type.empty() && !report.Location.empty()) {
      return errs::New("ERR::YAML::TYP::LOC",
                       support::Sprintf("type parameter is required for report location %s", report.Location));
    }
    if (!report.Type.empty() && report.Location.empty()) {
      return errs::New("ERR::YAML::TYP::LOC",
                       support::Sprintf("location parameter is required for report type %s", report.Type));
    }
    if (report.FrameWork == "cucumber-v2" && report.Type != "json" && report.Type != "html") {
      return errs::New("ERR::YAML::TYP::FRM",
                       support::Sprintf("type parameter (json | html) is required for framework %s", report.FrameWork));
    }
    QVX_TRY(checkEmail(report.Email));
    if (!report.ConfigPath.empty()) {
      std::error_code ec;
      (void)fs::status(support::Utf8Path(report.ConfigPath), ec);
      if (ec) return support::Errorf("stat %s: %s", report.ConfigPath, ec.message());
      // The file is uploaded to the service: a name that reaches out of the
      // project, by ".." or through a link, would hand over a file from elsewhere.
      if (fileutils::CheckResolvedInside(targetDir_, report.ConfigPath)) {
        return support::Errorf("report configuration %s leads out of the target directory %s", report.ConfigPath,
                               targetDir_);
      }
    }
  }
  return nullptr;
}

}  // namespace quorvex::yamlconfigmanager
