#include "jobfile/yamlconfigmanager/masked_copy.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/fileutils/fileutils.h"
#include "jobfile/models/url_credentials.h"
#include "jobfile/models/value_types.h"
#include "jobfile/models/yaml_schema.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "jobfile/yamlconfigmanager/job_file_bytes.h"
#include "platform/console_output.h"
#include "platform/staged_files.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"
#include "support/uuid.h"
#include "support/yaml_emitter.h"
#include "support/yaml_node.h"
#include "support/yaml_scalar.h"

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

// A step from a mapping to one of its values, or from a list to one of its
// items.
struct Step {
  std::string key;
  bool item = false;
};
using Path = std::vector<Step>;

// The document that holds `leaf` where `path` leads and nothing else: each
// mapping on the way with the one key, each list with the one item. Read as
// a job file it tells how the job reads that value, whatever else the file
// holds (a `${NAME}` not yet replaced elsewhere, say), at a cost that grows
// with the value's depth alone.
YAML::Node PathDocument(const Path& path, const YAML::Node& leaf, size_t from = 0) {
  // Built inside out by returning new nodes: assigning to a node that holds
  // one of the file's would change the file's tree itself.
  if (from == path.size()) return leaf;
  const YAML::Node inner = PathDocument(path, leaf, from + 1);
  if (path[from].item) {
    YAML::Node list(YAML::NodeType::Sequence);
    list.push_back(inner);
    return list;
  }
  YAML::Node map(YAML::NodeType::Map);
  map[path[from].key] = inner;
  return map;
}

YAML::Node ScalarNode(const std::string& text, const std::string& tag) {
  YAML::Node node(text);
  node.SetTag(tag);
  return node;
}

// A scalar of the file in a node of its own: a document that took the
// file's node would take in the whole file's nodes, at a cost that grows
// with the file.
YAML::Node LeafOf(const YAML::Node& node) {
  if (support::IsNullNode(node)) return YAML::Node(YAML::NodeType::Null);
  return ScalarNode(node.Scalar(), node.Tag());
}

constexpr const char* kPlainTag = "?";
constexpr const char* kQuotedTag = "!";
// A text no job file holds, to see whether a field keeps the text it is given.
constexpr std::string_view kProbe = "qvx-masked-copy-probe-7f3d1c";

// The job a document loads into, as its YAML text; none when it does not
// load. A `${NAME}` reference is looked up nowhere: the copy shows it as
// written.
std::optional<std::string> JobOf(const YAML::Node& document) {
  models::ZentrailYamlConfig job;
  const support::DecodeContext decoding{.lookupEnv = [](std::string_view) { return std::optional<std::string>(); }};
  if (support::schema::DecodeYaml(document, job, decoding)) return std::nullopt;
  return support::ToYaml(job);
}

// Whether a scalar may be a typed value (a null, a boolean, a number) to
// the job's reading of plain scalars: otherwise every field that reads it
// as a text at all reads it alike, quoted or not.
bool MayBeTyped(const YAML::Node& node) {
  if (support::IsNullNode(node)) return true;
  if (support::IsPlainScalar(node) && support::IsOldYamlBool(node.Scalar())) return true;
  return support::YamlShortTag(node) != "!!str";
}

// A scalar as the file writes it: a typed one plain, a text as a text.
support::YamlOut AsWritten(const YAML::Node& node) {
  if (support::IsNullNode(node)) return support::YamlOut::Null();
  if (support::IsPlainScalar(node) && MayBeTyped(node)) return support::YamlOut::Plain(node.Scalar());
  return support::YamlOut::Text(node.Scalar());
}

// The typed value written plain: as the user typed it when that reads
// alike in every reader and as the job holds it, else in the first of its
// other spellings that does and that the job reads as it read the user's.
// So `yes` in a boolean field is `true`, as is `1` in a field that reads it
// as a boolean; `017` in a number field is `15`, `1e3` is `1000`.
support::YamlOut TypedAsWritten(const Path& path, const YAML::Node& node, const std::string& job) {
  if (support::IsNullNode(node)) return support::YamlOut::Null();
  const std::string& text = node.Scalar();
  const bool plain = support::IsPlainScalar(node);
  const bool alike = plain && support::ReadsAlikeEverywhere(text);
  const support::Value value = support::YamlToValue(node);
  if (alike && (value.IsBool() || value.IsNull())) return support::YamlOut::Plain(text);
  const auto sameJob = [&](const std::string& spelling) {
    return JobOf(PathDocument(path, ScalarNode(spelling, kPlainTag))) == job;
  };
  for (const char* flag : {"true", "false"}) {
    if (sameJob(flag)) return support::YamlOut::Plain(flag);
  }
  if (alike) return support::YamlOut::Plain(text);
  std::vector<std::string> spellings;
  if (value.IsFloat() && std::isfinite(value.AsFloat()) && std::trunc(value.AsFloat()) == value.AsFloat() &&
      std::fabs(value.AsFloat()) < 1e18) {
    spellings.push_back(std::to_string(static_cast<int64_t>(value.AsFloat())));
  }
  if (!value.IsString()) spellings.push_back(support::YamlOut::From(value).text());
  for (const auto& spelling : spellings) {
    if (support::ReadsAlikeEverywhere(spelling) && sameJob(spelling)) return support::YamlOut::Plain(spelling);
  }
  return AsWritten(node);
}

// A scalar as the job reads it. Its field says how: given another text,
// a text field keeps it; a typed field refuses it or holds another value;
// a key the job does not read changes nothing. A value that may be typed
// is a text to a field that reads it quoted alike.
support::YamlOut AsTheJobReads(const Path& path, const YAML::Node& node) {
  // Only a text that spells a boolean may be typed to a field that reads
  // texts: every other text is one to every field.
  if (!MayBeTyped(node) && !models::ParseBoolForm(node.Scalar())) return support::YamlOut::Text(node.Scalar());
  const auto job = JobOf(PathDocument(path, LeafOf(node)));
  if (!job) return AsWritten(node);
  const auto probed = JobOf(PathDocument(path, ScalarNode(std::string(kProbe), kQuotedTag)));
  if (probed == job) return AsWritten(node);
  // A null that a text field reads as the empty text is that text.
  const std::string text = support::IsNullNode(node) ? std::string() : node.Scalar();
  if (probed && probed->find(kProbe) != std::string::npos &&
      (!MayBeTyped(node) || JobOf(PathDocument(path, ScalarNode(text, kQuotedTag))) == job)) {
    return support::YamlOut::Text(text);
  }
  return TypedAsWritten(path, node, *job);
}

// Whether a value below a secret key says nothing: a boolean, a null or an
// empty text stays as it is; anything else is hidden.
bool SaysNothing(const YAML::Node& node) {
  return support::IsNullNode(node) || node.Scalar().empty() || support::YamlShortTag(node) == "!!bool";
}

// The copy of a node: mapping keys in ascending order, every text as its
// text, every typed value as typed, the secret fields and the credentials of
// URLs in texts masked.
support::YamlOut MaskedCopy(const YAML::Node& node, Under under, Path& path) {
  const Under inner = under == Under::kSecret ? Under::kSecret : Under::kOther;
  if (node.IsSequence()) {
    support::YamlOut out = support::YamlOut::Seq();
    path.push_back({.key = {}, .item = true});
    for (const auto& item : node) out.Append(MaskedCopy(item, inner, path));
    path.pop_back();
    return out;
  }
  if (node.IsMap()) {
    std::map<std::string, support::YamlOut> entries;
    for (const auto& entry : node) {
      std::string key = entry.first.IsScalar() ? entry.first.Scalar() : YAML::Dump(entry.first);
      const bool secret = inner == Under::kSecret || IsSecretKey(key, under == Under::kTop);
      path.push_back({.key = key, .item = false});
      support::YamlOut value = MaskedCopy(entry.second, secret ? Under::kSecret : inner, path);
      path.pop_back();
      entries.insert_or_assign(std::move(key), std::move(value));
    }
    support::YamlOut out = support::YamlOut::Map();
    for (auto& [key, value] : entries) out.Set(key, std::move(value));
    return out;
  }
  if (under == Under::kSecret && !SaysNothing(node)) return support::YamlOut::Text(std::string(models::kMask));
  support::YamlOut out = AsTheJobReads(path, node);
  if (out.kind() == support::YamlOut::Kind::Text && out.text().find("://") != std::string::npos) {
    return support::YamlOut::Text(models::MaskURLCredentials(out.text()));
  }
  return out;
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
  Path where;
  const support::YamlOut document =
      support::IsNullNode(*parsed) ? support::YamlOut::Map() : MaskedCopy(*parsed, Under::kTop, where);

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
