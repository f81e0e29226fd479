#include "jobfile/yamlconfigmanager/masked_copy.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "foundation/fileutils/fileutils.h"
#include "jobfile/models/url_credentials.h"
#include "jobfile/yamlconfigmanager/job_file_bytes.h"
#include "platform/staged_files.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/uuid.h"
#include "support/value.h"
#include "support/yaml_emitter.h"
#include "support/yaml_reader.h"

namespace quorvex::yamlconfigmanager {

namespace {

constexpr unsigned kCopyMode = 0600;

// The key's name in lower case without "_" and "-", so that "secrets_password",
// "secretsPassword" and "SECRETS-PASSWORD" read alike.
std::string Normalised(std::string_view key) {
  std::string out;
  for (char c : support::ToLower(key)) {
    if (c != '_' && c != '-') out.push_back(c);
  }
  return out;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Whether a key names a secret. At the top of the file `key` is the access
// key; deeper down a bare "key" names other things (a filter's key).
bool IsSecretKey(std::string_view key, bool topLevel) {
  const std::string name = Normalised(key);
  if (topLevel && name == "key") return true;
  for (std::string_view word : {"password", "passwd", "token", "secret"}) {
    if (name.find(word) != std::string::npos) return true;
  }
  for (std::string_view suffix : {"accesskey", "apikey", "licensekey", "privatekey", "projectkey"}) {
    if (EndsWith(name, suffix)) return true;
  }
  return name == "connectionstring";
}

// Hides every scalar below a secret key; booleans and nulls say nothing.
void MaskAll(support::Value& value) {
  switch (value.kind()) {
    case support::Value::Kind::String:
      if (!value.AsString().empty()) value = support::Value(models::kMask);
      break;
    case support::Value::Kind::Int:
    case support::Value::Kind::Uint:
    case support::Value::Kind::Float: value = support::Value(models::kMask); break;
    case support::Value::Kind::List:
      for (auto& item : value.MutableList()) MaskAll(item);
      break;
    case support::Value::Kind::Map:
      for (auto& [name, item] : value.MutableMap()) MaskAll(item);
      break;
    default: break;
  }
}

// Masks the secret fields of a value and the credentials of URLs in its texts.
void MaskSecrets(support::Value& value, bool topLevel) {
  switch (value.kind()) {
    case support::Value::Kind::String:
      if (value.AsString().find("://") != std::string::npos) {
        value = support::Value(models::MaskURLCredentials(value.AsString()));
      }
      break;
    case support::Value::Kind::List:
      for (auto& item : value.MutableList()) MaskSecrets(item, false);
      break;
    case support::Value::Kind::Map:
      for (auto& [name, item] : value.MutableMap()) {
        if (IsSecretKey(name, topLevel)) {
          MaskAll(item);
        } else {
          MaskSecrets(item, false);
        }
      }
      break;
    default: break;
  }
}

const char* KindName(const support::Value& value) {
  switch (value.kind()) {
    case support::Value::Kind::List: return "!!seq";
    case support::Value::Kind::String: return "!!str";
    case support::Value::Kind::Bool: return "!!bool";
    case support::Value::Kind::Int:
    case support::Value::Kind::Uint: return "!!int";
    default: return "!!float";
  }
}

}  // namespace

support::Result<platform::StagedFile> GetMaskedYamlFile(const std::string& path, const std::string& jobID) {
  // With --use-zip the path is the archive's: the job file as written is its
  // entry, not the archive's bytes.
  auto read = IsZipArchive(path) ? ReadJobFileFromArchive(path) : ReadJobFileBytes(path);
  QVX_TRY_ASSIGN(auto text, std::move(read));

  auto parsed = support::ParseYaml(text);
  support::error decodeErr = parsed.ok() ? support::error() : parsed.err();
  if (!decodeErr && !parsed->IsNull() && !parsed->IsMap()) {
    decodeErr = support::Errorf("yaml: unmarshal errors:\n  cannot unmarshal %s into a mapping", KindName(*parsed));
  }
  if (decodeErr) {
    std::printf("error unmasking yaml %s\n", decodeErr.Error().c_str());
    std::fflush(stdout);
    return decodeErr;
  }
  support::Value document = parsed->IsNull() ? support::Value(support::Value::Map{}) : std::move(*parsed);
  MaskSecrets(document, true);

  // The job ID comes from the service: it names a file in the job file's
  // folder and nothing else.
  if (jobID.find_first_of("/\\") != std::string::npos) {
    return support::Errorf("job ID %q cannot name a file", jobID);
  }
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  const std::string target =
      (folder / (std::string(kMaskedCopyPrefix) + jobID + std::string(kMaskedCopySuffix))).string();
  platform::StagedFile copy(target);
  if (auto err = fileutils::WriteFileReplacing(target, support::EmitYaml(document), kCopyMode)) {
    copy.Keep();  // nothing was written
    return err;
  }
  return copy;
}

bool IsMaskedCopyName(std::string_view name) {
  if (!name.starts_with(kMaskedCopyPrefix) || !name.ends_with(kMaskedCopySuffix)) return false;
  name.remove_prefix(kMaskedCopyPrefix.size());
  name.remove_suffix(kMaskedCopySuffix.size());
  return support::ParseUUID(name).ok();
}

}  // namespace quorvex::yamlconfigmanager
