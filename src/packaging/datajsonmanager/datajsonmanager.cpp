/*
 * Rewrites a job's data JSON file in place for one run. It reads the file from inside the target
 * folder, filters it by attributes or by query, sets the job's concurrency and parallelism to the
 * number of entries kept, and can add group index fields before writing the file back. original_
 * is kept so the user's file can be put back: the destructor restores it, and BuildDataJSON first
 * restores any copy an earlier run left behind.
 */
#include "packaging/datajsonmanager/datajsonmanager.h"

#include "foundation/fileutils/fileutils.h"
#include "foundation/lumber/logger.h"
#include "platform/file_tree.h"
#include "support/filter_expr.h"
#include "support/format.h"

namespace quorvex::datajsonmanager {

using support::JsonData;

dataJSONManager::dataJSONManager(Deps deps) : deps_(std::move(deps)), original_(deps_.targetDir, deps_.logger) {}

dataJSONManager::~dataJSONManager() {
  (void)RestoreDataFile();
}

support::error dataJSONManager::RestoreDataFile() {
  support::error err = original_.PutBack();
  if (err) deps_.logger.Errorf("Failed to restore the data json file, err: %v", err);
  return err;
}

support::error dataJSONManager::BuildDataJSON(models::ZentrailYamlConfig& job) {
  const bool wanted = job.DataJSONBuilder && !job.DataJSONBuilder->Path.empty();
  // A copy left by a run that ended before it could put the file back is
  // restored first, so that this run reads the user's own data.
  if (auto err = original_.PutBack()) {
    // With no builder path, a failed restore only warns and the run goes on. With one, the restore
    // error stops the build.
    if (!wanted) {
      deps_.logger.Warnf("Failed to restore the data json file, err: %v", err);
      return nullptr;
    }
    deps_.logger.Errorf("Failed to restore the data json file, err: %v", err);
    return err;
  }
  if (!wanted) return nullptr;
  const models::DataJSONBuilder& builder = *job.DataJSONBuilder;

  auto path = fileutils::ResolveInside(deps_.targetDir, builder.Path);
  // A path that resolves outside the target folder fails the same way as an unreadable file, with
  // the same log line.
  auto data = path.ok() ? readDataJSONFile(*path) : support::Result<JsonData>(path.err());
  if (!data.ok()) {
    deps_.logger.Errorf("Failed to read data json file with path %s, err: %v", builder.Path, data.err());
    return data.err();
  }

  QVX_TRY_ASSIGN(JsonData kept, handleFilters(job, std::move(*data)));
  // Filtering has to leave a non-empty array, because its length becomes both the concurrency and
  // the parallelism.
  if (!kept.IsArray()) return support::New("invalid data json format");
  if (kept.items.empty()) return support::New("data json is empty after filtering");

  const auto count = static_cast<int64_t>(kept.items.size());
  printConcurrencyLog(count, job);
  job.Concurrency = count;
  job.Parallelism = count;

  // CreateIndex gives each entry the size of its group and its position in that group, grouped by
  // the value at Index.
  if (!builder.Index.empty()) {
    if (auto err = CreateIndex(kept.items, builder.Index)) {
      deps_.logger.Errorf("Failed to create index for data json, err: %v", err);
      return err;
    }
  }

  const std::string built = support::EncodeJsonDataIndented(kept, 4);
  if (auto err = writeDataFile(builder.Path, built)) {
    deps_.logger.Errorf("Failed to write data json file with path %s, err: %v", *path, err);
    return err;
  }
  // The builder's path is added to DataJSONPath only after the write succeeds.
  job.DataJSONPath.push_back(builder.Path);
  return nullptr;
}

support::error dataJSONManager::writeDataFile(const std::string& relative, const std::string& content) {
  QVX_TRY_ASSIGN(auto path, fileutils::ResolveInside(deps_.targetDir, relative));
  // The file's permission bits are read before writing and applied again to the new file, masked
  // to 0777.
  QVX_TRY_ASSIGN(auto info, platform::Stat(path));
  // original_ records the write before the file is replaced. If the write fails, that record is
  // discarded.
  QVX_TRY(original_.Keep(relative, content));
  if (auto err = fileutils::WriteFileReplacing(path, content, info.mode & 0777)) {
    original_.Discard();
    return err;
  }
  return nullptr;
}

support::Result<JsonData> dataJSONManager::handleFilters(const models::ZentrailYamlConfig& job, JsonData data) {
  const auto& filters = job.DataJSONBuilder->Filters;
  if (!filters) return data;
  // Attributes take precedence over a query: when both are set, only the attributes are applied.
  if (!filters->Attributes.empty()) {
    auto kept = FilterDataJSONWithAttributes(filters->Attributes, std::move(data));
    if (!kept.ok()) deps_.logger.Errorf("Failed to filter data json with attributes, err: %v", kept.err());
    return kept;
  }
  if (!filters->Query.empty()) {
    auto kept = FilterDataJSONWithQuery(filters->Query, std::move(data));
    if (!kept.ok()) deps_.logger.Errorf("Failed to filter data json with query, err: %v", kept.err());
    return kept;
  }
  return data;
}

support::Result<JsonData> dataJSONManager::FilterDataJSONWithAttributes(
    const std::vector<models::DataJSONAttributeFilter>& attributes, JsonData data) {
  QVX_TRY_ASSIGN(auto query, createQueryFromAtrributes(attributes));
  return FilterDataJSONWithQuery(query, std::move(data));
}

support::Result<JsonData> dataJSONManager::FilterDataJSONWithQuery(const std::string& query, JsonData data) {
  QVX_TRY_ASSIGN(auto filter, support::FilterExpr::Parse(query));
  return filter.Filter(std::move(data));
}

support::Result<std::string> dataJSONManager::createQueryFromAtrributes(
    const std::vector<models::DataJSONAttributeFilter>& attributes) {
  std::string query;
  // The values of one key are joined by "or" inside parentheses, and the keys' groups are joined
  // by "and". Each value is quoted by QuoteFilterText.
  for (const auto& attribute : attributes) {
    if (attribute.Key.empty()) return support::New("key cannot be empty in attributes filter");
    std::string terms;
    for (const auto& value : attribute.Values) {
      if (value.empty()) return support::New("value cannot be empty in attributes filter");
      if (!terms.empty()) terms += " or ";
      terms += attribute.Key + " == " + support::QuoteFilterText(value);
    }
    if (!query.empty()) query += " and ";
    query += "(" + terms + ")";
  }
  return query;
}

void dataJSONManager::printConcurrencyLog(int64_t count, const models::ZentrailYamlConfig& job) {
  // This only logs; the caller makes the overwrite.
  if (job.Concurrency == count) {
    deps_.logger.Debugf("Concurrency is not getting overwritten");
  } else {
    deps_.logger.Debugf("Concurrency %d is getting overwritten by %d", job.Concurrency, count);
  }
}

}  // namespace quorvex::datajsonmanager
