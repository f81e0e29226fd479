// Base files: their variables fill the names the job file leaves undefined,
// and the job model is merged over their models.
//
// Paths in `base.yamls` are taken relative to the file that lists them. A
// file may list bases of its own; a chain that comes back to a file already
// on it stops with an error naming the chain. At every depth the listing file
// wins over its bases, and a later base over an earlier one; a zero value
// (empty text, 0, false, empty list, absent section) never overrides.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/yaml_schema.h"
#include "jobfile/yamlconfigmanager/job_file_bytes.h"
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"
#include "platform/file_tree.h"
#include "support/format.h"
#include "support/utf8_path.h"
#include "support/yaml_reader.h"

namespace quorvex::yamlconfigmanager {

namespace {

constexpr std::string_view kInheritCode = "ERR::INH::ZR_YAML";

std::string Join(const std::string& dir, const std::string& path) {
  return (support::Utf8Path(dir) / support::Utf8Path(path)).string();
}

bool Missing(const std::string& path) {
  std::error_code ec;
  (void)std::filesystem::status(support::Utf8Path(path), ec);
  return ec == std::errc::no_such_file_or_directory;
}

// The files from the one that started the chain to `again`, which is on it.
support::error CycleError(const std::vector<std::string>& chain, const std::string& again) {
  std::string path;
  for (const auto& file : chain) path += file + " -> ";
  return errs::New(
      std::string(kInheritCode),
      support::Sprintf("Unable to inherit yaml because base files list each other in a cycle: %s", path + again));
}

// Far deeper than any real layout; each level costs a read and a merge, so a
// chain of thousands of files would take the load minutes.
constexpr size_t kMaxBaseDepth = 32;

// A base path is refused when it names the file that lists it, or a file
// already on the chain of listing files, or when the chain is already as deep
// as a chain may be.
support::Result<std::string> CheckedBase(const std::string& base, const std::string& listing,
                                         const std::vector<std::string>& chain) {
  if (chain.size() > kMaxBaseDepth) {
    return errs::New(
        std::string(kInheritCode),
        support::Sprintf("Unable to inherit yaml because base files are nested deeper than %d levels at %s",
                         static_cast<int64_t>(kMaxBaseDepth), base));
  }
  QVX_TRY_ASSIGN(auto absBase, platform::AbsolutePath(base));
  QVX_TRY_ASSIGN(auto absListing, platform::AbsolutePath(listing));
  if (absBase == absListing) {
    return errs::New(std::string(kInheritCode),
                     support::Sprintf("Unable to inherit yaml because of same yaml path %s and parent yaml path %s.",
                                      base, listing));
  }
  for (const auto& onChain : chain) {
    if (onChain == absBase) return CycleError(chain, absBase);
  }
  return absBase;
}

// `upper` merged into `lower`: maps key by key, anything else replaced when
// the upper value is not zero.
bool IsZero(const support::Value& v) {
  switch (v.kind()) {
    case support::Value::Kind::Null: return true;
    case support::Value::Kind::Bool: return !v.AsBool();
    case support::Value::Kind::Int: return v.AsInt() == 0;
    case support::Value::Kind::Uint: return false;  // above the signed range
    case support::Value::Kind::Float: return v.AsFloat() == 0;
    case support::Value::Kind::String: return v.AsString().empty();
    case support::Value::Kind::List: return v.AsList().empty();
    case support::Value::Kind::Map: return v.AsMap().empty();
  }
  return true;
}

void MergeInto(support::Value& lower, const support::Value& upper) {
  support::Value::Map& into = lower.MutableMap();
  for (const auto& [key, value] : upper.AsMap()) {
    auto it = into.find(key);
    if (value.IsMap()) {
      if (it != into.end() && it->second.IsMap()) {
        MergeInto(it->second, value);
      } else if (it == into.end() || it->second.IsNull() || !value.AsMap().empty()) {
        // A section only the upper model has is taken over whole.
        into[key] = value;
      }
      continue;
    }
    if (!IsZero(value)) into[key] = value;
  }
}

// The variables of each base, and of its own bases after it, fill the names
// still missing from `prePass`.
support::error InheritVars(const std::string& path, models::YamlPreProcessPayload& prePass,
                           std::vector<std::string>& chain, lumber::Logger& logger) {
  for (const auto& listed : prePass.Base.Yamls) {
    const std::string base = Join(DirectoryOf(path), listed);
    QVX_TRY_ASSIGN(auto absBase, CheckedBase(base, path, chain));
    QVX_TRY_ASSIGN(models::YamlPreProcessPayload basePass, readYamlFile(base, logger));
    for (const auto& [name, value] : basePass.Vars) prePass.Vars.try_emplace(name, value);
    if (!basePass.Base.Yamls.empty()) {
      chain.push_back(absBase);
      QVX_TRY(InheritVars(base, basePass, chain, logger));
      chain.pop_back();
      for (const auto& [name, value] : basePass.Vars) prePass.Vars.try_emplace(name, value);
    }
  }
  return nullptr;
}

}  // namespace

support::error YamlConfigManager::getInheritedVars(const std::string& path, models::YamlPreProcessPayload& prePass) {
  QVX_TRY_ASSIGN(auto self, platform::AbsolutePath(path));
  std::vector<std::string> chain{self};
  return InheritVars(path, prePass, chain, logger_);
}

support::Result<std::unique_ptr<models::ZentrailYamlConfig>> YamlConfigManager::fetchYaml(
    const std::string& path, models::YamlPreProcessPayload& prePass) {
  if (Missing(path)) return errs::ErrBaseZry(path);
  auto bytes = ReadJobFileBytes(path);
  if (!bytes.ok()) {
    errs::Err read = errs::ErrIoRead(bytes.err());
    read.Extras = {"Unable to read quorvex yaml config."};
    lumber::RecordsOnly(logger_).Errorf("%s", read.Error());
    return errs::ErrReadZrYaml(bytes.err().Error());
  }
  QVX_TRY_ASSIGN(auto substituted, replaceEnvVariables(*bytes, prePass));
  auto model = std::make_unique<models::ZentrailYamlConfig>();
  support::DecodeContext decoding{.lookupEnv = [this](std::string_view name) { return env_.Get(name); }};
  if (auto err = support::FromYaml(substituted.Text, *model, decoding)) {
    support::error parse = hideSubstitutedValues(errs::ErrParZrYaml(err.Error()));
    lumber::RecordsOnly(logger_).Errorf("%s", parse.Error());
    return parse;
  }
  return model;
}

support::error YamlConfigManager::superimposeYamls(const models::ZentrailYamlConfig* upper,
                                                   models::ZentrailYamlConfig* lower) {
  if (upper == nullptr || lower == nullptr) return support::New("yaml file not found at given path");
  if (upper->Version != lower->Version) {
    return errs::New(std::string(kInheritCode), "Unable to inherit yaml because of yaml version mismatch.");
  }
  QVX_TRY_ASSIGN(auto lowerTree, support::ParseYaml(support::ToYaml(*lower)));
  QVX_TRY_ASSIGN(auto upperTree, support::ParseYaml(support::ToYaml(*upper)));
  MergeInto(lowerTree, upperTree);
  models::ZentrailYamlConfig merged;
  QVX_TRY(support::FromYaml(support::ToYaml(lowerTree), merged));
  *lower = std::move(merged);
  return nullptr;
}

support::error YamlConfigManager::superImposeYamlParamsInBaseYamls(const std::string& dir,
                                                                   models::ZentrailYamlConfig& listing,
                                                                   models::YamlPreProcessPayload& prePass,
                                                                   std::vector<std::string>& chain) {
  if (listing.Base.Yamls.empty()) return nullptr;
  std::unique_ptr<models::ZentrailYamlConfig> fold;
  for (const auto& listed : listing.Base.Yamls) {
    const std::string base = Join(dir, listed);
    QVX_TRY_ASSIGN(auto absBase, CheckedBase(base, chain.back(), chain));
    QVX_TRY_ASSIGN(auto model, fetchYaml(base, prePass));
    chain.push_back(absBase);
    QVX_TRY(superImposeYamlParamsInBaseYamls(DirectoryOf(base), *model, prePass, chain));
    chain.pop_back();
    if (!fold) {
      fold = std::move(model);
    } else if (auto err = superimposeYamls(model.get(), fold.get())) {
      return err;
    }
  }
  QVX_TRY(superimposeYamls(&listing, fold.get()));
  listing = std::move(*fold);
  return nullptr;
}

support::error YamlConfigManager::inheritBaseYamls(const std::string& dir, models::ZentrailYamlConfig& model,
                                                   models::YamlPreProcessPayload& prePass) {
  QVX_TRY_ASSIGN(auto self, platform::AbsolutePath(yamlFilePath_));
  std::vector<std::string> chain{self};
  return superImposeYamlParamsInBaseYamls(dir, model, prePass, chain);
}

}  // namespace quorvex::yamlconfigmanager
