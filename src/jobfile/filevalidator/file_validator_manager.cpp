/*
 * Checks the data files a job names and, under a filter, rewrites them as numbered filtered
 * copies. ValidateAndFix drives it: dataFiles resolves the paths inside the target directory, and
 * readEntries decodes each file. When the configuration's data identifier gives a filter,
 * filterByValues or filterByTags picks and numbers entries, and writeFilteredCopy stores them
 * beside the source. The model's concurrency, or in hybrid mode its parallelisms and matrix, is
 * then set from their count. With limitConcurrency the smallest entry count over all files caps
 * the concurrency; the tag filter asks the discovery helper, run through the program runner,
 * whether an entry's tags match.
 */
#include "jobfile/filevalidator/file_validator_manager.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/lumber/logger.h"
#include "foundation/downloads/dependency_path.h"
#include "platform/system.h"
#include "support/format.h"
#include "support/json_data.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::filevalidator {

namespace fs = std::filesystem;
using support::JsonData;

namespace {

constexpr std::string_view kConcurrencyKey = "ZENTRAIL_CONCURRENCY";
constexpr std::string_view kIndexKey = "ZENTRAIL_INDEX";
constexpr std::string_view kAccountsKey = "Accounts";
constexpr std::string_view kTagsKey = "Tags";
constexpr std::string_view kTagsVariable = "TAGS";
constexpr std::string_view kMatrixIndexKey = "dataJsonIndex";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Only "no such file" counts as missing. Any other stat failure returns false, so the path is kept
// and later fails to open, but statErr is still filled whenever stat fails.
bool IsMissing(const std::string& path, support::error* statErr = nullptr) {
  std::error_code ec;
  (void)fs::status(support::Utf8Path(path), ec);
  if (ec && statErr != nullptr) *statErr = support::Errorf("stat %s: %s", path, ec.message());
  return ec == std::errc::no_such_file_or_directory;
}

// The text of the entry's KEY when it is a text.
const std::string* TextOf(const DataEntry& entry, const std::string& key) {
  // The pointer points into `entry` and is valid only while that entry is unchanged. A number or
  // other non-text value gives null, so a value filter never matches it.
  auto it = entry.find(key);
  if (it == entry.end() || !it->second.IsString()) return nullptr;
  return &it->second.text;
}

// The tags of an entry: the items of its "Tags" list (a single text counts
// as one tag; an item that is no text is taken as its JSON text).
std::vector<std::string> TagsOf(const JsonData& value) {
  // Examples: "Tags":["a","b"] gives ["a","b"], "Tags":"x" gives ["x"], and "Tags":5 gives ["5"].
  std::vector<std::string> tags;
  if (value.kind == JsonData::Kind::Array) {
    for (const auto& item : value.items)
      tags.push_back(item.IsString() ? item.text : support::EncodeJsonDataCompact(item));
  } else if (value.IsString()) {
    tags.push_back(value.text);
  } else {
    tags.push_back(support::EncodeJsonDataCompact(value));
  }
  return tags;
}

std::string TagQuery(const models::YamlPreProcessPayload& prePass, const platform::Environment& env) {
  // TAGS defined in the job's vars wins over the environment, even when its values are empty;
  // values a and b give the query "a,b".
  if (prePass.Vars.contains(std::string(kTagsVariable))) {
    std::string query;
    for (const auto& value : prePass.VarsWithBackwardSupport(std::string(kTagsVariable))) {
      if (!query.empty()) query += ",";
      query += value;
    }
    return query;
  }
  // An unset variable yields "", which filterByTags reports as an error.
  return env.Get(kTagsVariable).value_or("");
}

// The filtered copy gets the data file's own permission bits, never more than
// 0644 and always readable and writable by its owner: data files often hold
// credentials.
unsigned CopyMode(const std::string& dataFile) {
  std::error_code ec;
  const auto status = fs::status(support::Utf8Path(dataFile), ec);
  if (ec) return 0600;
  // Worked values: a 0755 source gives (0755 & 0644) | 0600 = 0644, and a 0400 source gives 0600.
  // A failed stat also gives 0600.
  return (static_cast<unsigned>(status.permissions() & fs::perms::mask) & 0644u) | 0600u;
}

}  // namespace

DataFilter ParseDataFilter(const std::string& text) {
  DataFilter filter;
  filter.text = text;
  if (text.empty()) return filter;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    // In Tags mode the filter text itself, in the case written, is the member name filterByTags
    // later looks for in each entry.
    filter.mode = support::EqualFold(text, "TAGS") || support::EqualFold(text, "TAG") ? DataFilter::Mode::Tags
                                                                                      : DataFilter::Mode::Invalid;
    return filter;
  }
  filter.mode = DataFilter::Mode::Values;
  filter.key = text.substr(0, colon);
  const std::string_view rest = std::string_view(text).substr(colon + 1);
  // "Env:prod,qa,prod:x" gives key "Env" and values ["prod","qa"]. The text after the second colon
  // is dropped, and the repeated "prod" is dropped by the linear search below.
  const std::string_view value = rest.substr(0, rest.find(':'));
  for (const auto& v : support::Split(value, ',')) {
    if (std::find(filter.values.begin(), filter.values.end(), v) == filter.values.end()) filter.values.push_back(v);
  }
  return filter;
}

std::string FilteredCopyPath(const std::string& dataFile) {
  constexpr std::string_view kJson = ".json";
  std::string stem = dataFile;
  // The match is case-sensitive: "data.json" gives "data_temp.json", "data.JSON" gives
  // "data.JSON_temp.json", and "list" gives "list_temp.json".
  if (stem.size() >= kJson.size() && stem.compare(stem.size() - kJson.size(), kJson.size(), kJson) == 0) {
    stem.resize(stem.size() - kJson.size());
  }
  return stem + "_temp.json";
}

// Only references are stored, so the config, logger, updater, runner and environment must outlive
// the manager. The target directory is copied once here and is empty when the config has none.
FileValidatorManager::FileValidatorManager(Deps deps)
    : cfg_(deps.cfg),
      logger_(deps.logger),
      fennick_(deps.fennick),
      runner_(deps.runner),
      env_(deps.env),
      targetDir_(deps.cfg.GetTargetDirectory().value_or("")) {}

bool FileValidatorManager::CheckConcurrencyOverride(const support::Context& /*ctx*/,
                                                    const models::ZentrailYamlConfig& model, int64_t count) {
  // A count equal to the concurrency is no override.
  return count < model.Concurrency;
}

support::Result<std::vector<std::string>> FileValidatorManager::dataFiles(const models::ZentrailYamlConfig& model) {
  // More than one data file together with a filter is refused before any file is looked at.
  if (model.DataJSONPath.size() > 1 && !cfg_.DataJsonIdentifier.empty()) return support::error(errs::ErrDataJSONLimit);
  std::vector<std::string> files;
  if (!model.DataJSONPath.empty()) {
    logger_.Debugf("Checking data.json file path in .quorvex.yaml");
    // Paths keep the order the job file gives them. The first one outside the target directory or
    // missing stops the check.
    for (const auto& entry : model.DataJSONPath) {
      // The filtered copy is written beside the data file, so a data file
      // must lie inside the target directory, which the payload holds.
      auto joined = fileutils::ResolveInside(targetDir_, entry);
      if (!joined.ok()) {
        support::error err = errs::ErrOsFileInfo(joined.err());
        logger_.ErrorPrettyf(err, support::Sprintf("%s is outside the target directory", entry));
        return err;
      }
      support::error statErr;
      if (IsMissing(*joined, &statErr)) {
        support::error err = errs::ErrOsFileInfo(statErr);
        logger_.ErrorPrettyf(err, support::Sprintf("%s file not found", *joined));
        return err;
      }
      files.push_back(*joined);
    }
    return files;
  }
  logger_.Debugf("Warning: Checking data.json file in current directory, no dataJsonPath found in .quorvex.yaml");
  const std::string path = (support::Utf8Path(targetDir_) / "data.json").string();
  // A missing default data.json is no error: the empty list makes ValidateAndFix return
  // NoDataFile.
  if (IsMissing(path)) {
    logger_.Debugf("Warning: data.json file doesn't exist");
    return files;
  }
  files.push_back(path);
  return files;
}

support::Result<std::vector<DataEntry>> FileValidatorManager::readEntries(const std::string& path) {
  std::ifstream in(support::Utf8Path(path), std::ios::binary);
  if (!in) {
    // errno is read straight after the failed open, before any other call can change it.
    support::error err = errs::ErrOsOpen(support::Errorf("open %s: %s", path, std::generic_category().message(errno)));
    logger_.ErrorPrettyf(err, support::Sprintf("Error on opening %s", path));
    return err;
  }
  // A read error leaves what was read; the decoder then tells what is wrong.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The byte-order mark is stripped only when more bytes follow; a file holding just the mark
  // reaches the decoder as it is.
  if (bytes.size() > kByteOrderMark.size() && std::string_view(bytes).starts_with(kByteOrderMark)) {
    bytes.erase(0, kByteOrderMark.size());
  }
  auto entries = ParseDataEntries(bytes);
  if (!entries.ok()) {
    errs::Err err = errs::ErrJSONUnmarshal(entries.err());
    err.Extras = {support::Sprintf("Invalid data.json found with filename %s", path)};
    return support::error(err);
  }
  return entries;
}

support::Result<std::vector<DataEntry>> FileValidatorManager::filterByValues(const DataFilter& filter,
                                                                             std::vector<DataEntry> entries,
                                                                             bool hybrid) {
  // Counts are taken first, so every kept entry can carry the total for its value. With Env values
  // prod, qa, prod and filter [qa,prod], the output is qa (index 0, concurrency 1), then prod (0,
  // 2) and prod (1, 2). Output is grouped in filter order, not file order, and the index restarts
  // per value.
  std::map<std::string, int64_t> counts;
  for (const auto& entry : entries) {
    if (const std::string* value = TextOf(entry, filter.key)) ++counts[*value];
  }
  std::vector<DataEntry> kept;
  for (const auto& value : filter.values) {
    auto count = counts.find(value);
    // A filter value no entry holds is skipped silently.
    if (count == counts.end()) continue;
    int64_t index = 0;
    for (auto& entry : entries) {
      const std::string* held = TextOf(entry, filter.key);
      if (held == nullptr || *held != value) continue;
      // The values are distinct, so an entry matches at most one of them and is never needed again
      // after it is moved.
      DataEntry chosen = std::move(entry);
      // In hybrid mode no concurrency member is added; ValidateAndFix sets the model's values
      // instead.
      if (!hybrid) chosen[std::string(kConcurrencyKey)] = JsonData::Integer(count->second);
      chosen[std::string(kIndexKey)] = JsonData::Integer(index++);
      kept.push_back(std::move(chosen));
    }
  }
  return kept;
}

support::Result<std::vector<DataEntry>> FileValidatorManager::filterByTags(const support::Context& ctx,
                                                                           const DataFilter& filter,
                                                                           std::vector<DataEntry> entries,
                                                                           const models::YamlPreProcessPayload& prePass,
                                                                           const std::string& path) {
  std::vector<DataEntry> kept;
  for (const auto& entry : entries) {
    // An entry is kept only with a member named exactly as the filter text, a non-empty "Accounts"
    // list and a "Tags" member the helper matches to the query.
    if (!entry.contains(filter.text)) continue;
    auto accounts = entry.find(std::string(kAccountsKey));
    if (accounts == entry.end() || accounts->second.kind != JsonData::Kind::Array || accounts->second.items.empty()) {
      continue;
    }
    // The updater runs once for every entry that reaches here, before Tags is even checked. Its
    // failure ends the whole check.
    if (auto err = fennick_.UpdateFennick(ctx)) {
      logger_.ErrorPrettyf(err, "Unable to download dependency binary.");
      return err;
    }
    auto tags = entry.find(std::string(kTagsKey));
    if (tags == entry.end()) continue;
    const std::string query = TagQuery(prePass, env_);
    // The missing-query error is raised only when an entry reaches this point; a file with no such
    // entry instead ends in "No data found".
    if (query.empty()) {
      return support::error(errs::ErrOsEnv(support::Sprintf("TAGS value not set in vars or env %+v", path)));
    }
    if (!tagsMatch(ctx, query, TagsOf(tags->second))) continue;

    // Each kept entry expands to one entry per account. With three accounts it yields three
    // entries, each with concurrency 3 and indexes 0, 1 and 2.
    const auto& list = accounts->second.items;
    for (size_t i = 0; i < list.size(); ++i) {
      DataEntry made;
      for (const auto& [name, value] : entry) {
        // Any spelling of "accounts" is dropped here, though the lookup above needs exactly
        // "Accounts".
        if (support::ToUpper(name) != "ACCOUNTS") made[name] = value;
      }
      if (list[i].kind == JsonData::Kind::Object) {
        // Account members override the entry's own. A non-object account still counts and yields a
        // plain copy of the entry.
        for (const auto& [name, value] : list[i].members) made[name] = value;
      }
      made[std::string(kConcurrencyKey)] = JsonData::Integer(static_cast<int64_t>(list.size()));
      made[std::string(kIndexKey)] = JsonData::Integer(static_cast<int64_t>(i));
      kept.push_back(std::move(made));
    }
  }
  return kept;
}

bool FileValidatorManager::tagsMatch(const support::Context& ctx, const std::string& query,
                                     const std::vector<std::string>& tags) {
  // An argument list, never a shell line: the query and the tags come from
  // files and the environment and must not change what runs.
  std::vector<std::string> args = {"--query", query, "--specificTags"};
  args.insert(args.end(), tags.begin(), tags.end());
  args.insert(args.end(), {"--frameWork", "csharp", "--parseGrammar"});
  const std::string binary = downloads::GetDependencyBinaryPath(ctx, runner_, targetDir_, "fennick");
  const execute::RunResult result =
      runner_.Run(ctx, {.command = execute::Program{.path = binary, .args = std::move(args)}});
  // A failure is only logged. Anything but exactly "true" after trimming, including no output,
  // counts as no match.
  if (result.error) logger_.Debugf("the discovery helper's tag query failed: %v", result.error);
  return support::Trim(result.out) == "true";
}

void FileValidatorManager::writeFilteredCopy(const std::string& path, const std::vector<DataEntry>& kept) {
  // An existing copy is replaced. A write failure is only logged, so ValidateAndFix still returns
  // Checked.
  if (auto err = fileutils::WriteFileReplacing(FilteredCopyPath(path), EncodeDataEntries(kept), CopyMode(path))) {
    logger_.Errorf("%s", errs::ErrIoWrite(err, {"error in writing json file"}).Error());
  }
}

support::Result<DataFileCheck> FileValidatorManager::ValidateAndFix(const support::Context& ctx,
                                                                    models::ZentrailYamlConfig& model,
                                                                    const models::YamlPreProcessPayload& prePass) {
  QVX_TRY_ASSIGN(auto files, dataFiles(model));
  if (files.empty()) return DataFileCheck::NoDataFile;

  // The filter is parsed once and applied to every file; dataFiles has already allowed only one
  // file when a filter is set.
  const DataFilter filter = ParseDataFilter(cfg_.DataJsonIdentifier);
  const bool hybrid = model.IsHybridMode();
  // `limit` starts at the model's concurrency and only falls, to the smallest entry count seen.
  int64_t limit = model.Concurrency;
  for (const auto& path : files) {
    QVX_TRY_ASSIGN(auto entries, readEntries(path));
    auto count = static_cast<int64_t>(entries.size());

    if (filter.mode != DataFilter::Mode::None) {
      support::Result<std::vector<DataEntry>> kept = std::vector<DataEntry>{};
      if (filter.mode == DataFilter::Mode::Values) {
        kept = filterByValues(filter, std::move(entries), hybrid);
      } else if (filter.mode == DataFilter::Mode::Tags) {
        kept = filterByTags(ctx, filter, std::move(entries), prePass, path);
      } else {
        support::error err =
            errs::ErrDataInvalid(support::Sprintf("Invalid identifier provided for data json %s", path));
        logger_.Errorf("%s", err.Error());
        return err;
      }
      QVX_TRY(kept);
      // An empty result is an error, so a filtered copy always holds at least one entry.
      if (kept->empty()) {
        return support::error(
            errs::ErrDataNotFound(support::Sprintf("No data found for identifier provided for data json %+v", path)));
      }
      count = static_cast<int64_t>(kept->size());
      if (hybrid) {
        model.Concurrency = model.Parallelism = model.WinParallelism = model.MacParallelism = model.LinuxParallelism =
            1;
        models::TextList indexes;
        // Three kept entries give the matrix dataJsonIndex the texts "0", "1" and "2".
        for (int64_t i = 0; i < count; ++i) indexes.push_back(std::to_string(i));
        model.Matrix[std::string(kMatrixIndexKey)] = std::move(indexes);
      } else {
        model.Concurrency = count;
      }
      writeFilteredCopy(path, *kept);
    }

    // `count` is the kept entries under a filter, else all of them. With concurrency 10 and files
    // of 4 and 6 entries, the limit becomes 4.
    if (count < limit && model.LimitConcurrency) {
      logger_.Debugf("Concurrency is getting overwritten by number of credentials provided in %s", path);
      limit = count;
    }
  }

  // Non-hybrid example: concurrency 2 and four kept entries set the concurrency to 4 above, but
  // the limit stays 2, so with limitConcurrency it ends at 2.
  if (limit != model.Concurrency && model.LimitConcurrency) {
    model.Concurrency = limit;
    // The model is already changed when this error returns.
    if (!cfg_.UseZip.empty()) {
      return support::error(errs::ErrZipWrite("can't overwrite concurrency in already created zip folder"));
    }
  } else if (!model.DataJSONBuilder.has_value()) {
    // This is logged only when no data builder is set.
    logger_.Debugf("Concurrency is not getting overwritten");
  }
  return DataFileCheck::Checked;
}

}  // namespace quorvex::filevalidator
