// FileValidatorManager: checks the job's data files (`dataJsonPath`, else
// data.json in the target directory). With --static-data-filter it keeps the
// entries that match the filter, numbers them, writes them beside the data
// file as "<name>_temp.json" and fits the concurrency to them; with
// `limitConcurrency` it lowers the concurrency to the number of entries. The
// user's data files are only ever read.
#pragma once

#include <string>
#include <vector>

#include "foundation/config/config.h"
#include "jobfile/filevalidator/data_file.h"
#include "jobfile/filevalidator/file_validator.h"
#include "platform/system.h"
#include "foundation/execute/fwd.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::filevalidator {

// How --static-data-filter selects entries.
struct DataFilter {
  enum class Mode { None, Values, Tags, Invalid };
  Mode mode = Mode::None;
  std::string key;                  // Values: the text before the first colon
  std::vector<std::string> values;  // Values: in the order given, each once
  std::string text;                 // the filter as written
};

// "" -> None; "KEY:VALUE" -> Values with one value; "KEY:V1,V2" (a comma
// anywhere) -> Values with each; "TAGS" or "TAG" in any case -> Tags; any
// other text without a colon -> Invalid. Only the text between the first and
// the second colon is the value part.
DataFilter ParseDataFilter(const std::string& text);

// The filtered copy's path: a trailing ".json" replaced by "_temp.json".
std::string FilteredCopyPath(const std::string& dataFile);

class FileValidatorManager final : public FileValidator {
 public:
  struct Deps {
    const config::Config& cfg;
    lumber::Logger& logger;
    FennickUpdater& fennick;
    execute::ProgramRunner& runner;  // asks the discovery helper about tags
    // Where TAGS is read when the job file does not define it.
    const platform::Environment& env = platform::ProcessEnvironment();
  };

  explicit FileValidatorManager(Deps deps);

  bool CheckConcurrencyOverride(const support::Context& ctx, const models::ZentrailYamlConfig& model,
                                int64_t count) override;
  support::Result<DataFileCheck> ValidateAndFix(const support::Context& ctx, models::ZentrailYamlConfig& model,
                                                const models::YamlPreProcessPayload& prePass) override;

 private:
  // The data files to check; empty without error when there is none.
  support::Result<std::vector<std::string>> dataFiles(const models::ZentrailYamlConfig& model);
  support::Result<std::vector<DataEntry>> readEntries(const std::string& path);
  support::Result<std::vector<DataEntry>> filterByValues(const DataFilter& filter, std::vector<DataEntry> entries,
                                                         bool hybrid);
  support::Result<std::vector<DataEntry>> filterByTags(const support::Context& ctx, const DataFilter& filter,
                                                       std::vector<DataEntry> entries,
                                                       const models::YamlPreProcessPayload& prePass,
                                                       const std::string& path);
  // Whether the helper says that `tags` match `query`.
  bool tagsMatch(const support::Context& ctx, const std::string& query, const std::vector<std::string>& tags);
  void writeFilteredCopy(const std::string& path, const std::vector<DataEntry>& kept);

  const config::Config& cfg_;
  lumber::Logger& logger_;
  FennickUpdater& fennick_;
  execute::ProgramRunner& runner_;
  const platform::Environment& env_;
  std::string targetDir_;
};

}  // namespace quorvex::filevalidator
