#include "jobfile/yamlconfigmanager/masked_copy.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <string_view>

#include "foundation/fileutils/fileutils.h"
#include "jobfile/models/url_credentials.h"
#include "jobfile/yamlconfigmanager/job_file_bytes.h"
#include "platform/console_output.h"
#include "platform/staged_files.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"
#include "support/uuid.h"
#include "support/yaml_emitter.h"
#include "support/yaml_node.h"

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

// Where a node stands: at the top of the file, deeper, or below a secret key.
enum class Under { kTop, kOther, kSecret };

// A scalar's text as the job file writes it, which is what a text field of
// the job runs with: written out as a text, no reader of the copy takes
// "01234" for 668 or "18.10" for 18.1. A null, however written, is the empty
// text such a field takes from it.
std::string WrittenText(const YAML::Node& node) {
  return support::IsNullNode(node) ? std::string() : node.Scalar();
}

// Whether a value below a secret key says nothing: a boolean, a null or an
// empty text stays as it is; anything else is hidden.
bool SaysNothing(const YAML::Node& node) {
  return support::IsNullNode(node) || node.Scalar().empty() || support::YamlShortTag(node) == "!!bool";
}

// The copy of a node: every scalar as its text, mapping keys in ascending
// order, the secret fields and the credentials of URLs in texts masked.
support::YamlOut MaskedCopy(const YAML::Node& node, Under under) {
  const Under inner = under == Under::kSecret ? Under::kSecret : Under::kOther;
  if (node.IsSequence()) {
    support::YamlOut out = support::YamlOut::Seq();
    for (const auto& item : node) out.Append(MaskedCopy(item, inner));
    return out;
  }
  if (node.IsMap()) {
    std::map<std::string, support::YamlOut> entries;
    for (const auto& entry : node) {
      std::string key = entry.first.IsScalar() ? entry.first.Scalar() : YAML::Dump(entry.first);
      const bool secret = inner == Under::kSecret || IsSecretKey(key, under == Under::kTop);
      entries.insert_or_assign(std::move(key), MaskedCopy(entry.second, secret ? Under::kSecret : inner));
    }
    support::YamlOut out = support::YamlOut::Map();
    for (auto& [key, value] : entries) out.Set(key, std::move(value));
    return out;
  }
  std::string text = WrittenText(node);
  if (under == Under::kSecret) {
    if (!SaysNothing(node)) text = models::kMask;
  } else if (text.find("://") != std::string::npos) {
    text = models::MaskURLCredentials(text);
  }
  return support::YamlOut::Text(std::move(text));
}

}  // namespace

support::Result<platform::StagedFile> GetMaskedYamlFile(const std::string& path, const std::string& jobID) {
  // With --use-zip the path is the archive's: the job file as written is its
  // entry, not the archive's bytes.
  auto read = IsZipArchive(path) ? ReadJobFileFromArchive(path) : ReadJobFileBytes(path);
  QVX_TRY_ASSIGN(auto text, std::move(read));

  auto parsed = support::ParseYamlNode(text);
  support::error decodeErr = parsed.ok() ? support::error() : parsed.err();
  if (!decodeErr && !support::IsNullNode(*parsed) && !parsed->IsMap()) {
    decodeErr = support::Errorf("yaml: unmarshal errors:\n  cannot unmarshal %s into a mapping",
                                support::YamlShortTag(*parsed));
  }
  if (decodeErr) {
    (void)platform::WriteOutput(stdout, "error unmasking yaml " + decodeErr.Error() + "\n");
    return decodeErr;
  }
  const support::YamlOut document =
      support::IsNullNode(*parsed) ? support::YamlOut::Map() : MaskedCopy(*parsed, Under::kTop);

  // The job ID comes from the service: it names a file in the job file's
  // folder and nothing else.
  if (jobID.find_first_of("/\\") != std::string::npos) {
    return support::Errorf("job ID %q cannot name a file", jobID);
  }
  std::filesystem::path folder = support::Utf8Path(path).parent_path();
  if (folder.empty()) folder = ".";
  const std::string target =
      (folder / support::Utf8Path(std::string(kMaskedCopyPrefix) + jobID + std::string(kMaskedCopySuffix))).string();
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
