// The data-file builder: the job file's `dataJsonBuilder` names a JSON list
// of entries in the project; the builder keeps the entries that pass its
// filter, sets the job's concurrency and parallelism to their number,
// optionally numbers them within groups of one key, writes them over the
// data file and adds the file to `dataJsonPath`, so that the archive carries
// the built file under the data file's own path.
//
// The user's file is not lost: before the rewrite its bytes are kept in the
// run's work folder, and they are put back when the manager goes away at the
// end of the run (or by RestoreDataFile earlier), whichever way the run ends.
// A copy left behind by a run that was killed is put back by the next
// builder before anything reads the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packaging/datajsonmanager/original_copy.h"
#include "pipeline/core/data_json_manager.h"
#include "support/json_data.h"
#include "support/result.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::datajsonmanager {

// The fields the builder adds to every entry when the job file names an
// index key.
inline constexpr const char* kGroupSizeField = "ZENTRAIL_CONCURRENCY";
inline constexpr const char* kGroupIndexField = "ZENTRAIL_INDEX";

class dataJSONManager final : public core::DataJSONManager {
 public:
  // What the manager borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;
    lumber::Logger& logger;
    std::string targetDir;  // absolute: the Config's GetTargetDirectory
  };
  explicit dataJSONManager(Deps deps);
  dataJSONManager(const dataJSONManager&) = delete;
  dataJSONManager& operator=(const dataJSONManager&) = delete;
  // Puts the user's data file back (see RestoreDataFile).
  ~dataJSONManager() override;

  support::error BuildDataJSON(models::ZentrailYamlConfig& job) override;

  // Puts back the bytes the data file held before BuildDataJSON rewrote it,
  // through a file renamed into place, and forgets the kept copy. Nothing to
  // do when nothing was rewritten. A file changed by someone else since the
  // rewrite is left alone, with a warning that names where its earlier
  // content is kept.
  support::error RestoreDataFile();

  // The steps of BuildDataJSON.

  // The entries that the job file's filter keeps: the attribute list when it
  // is not empty, else the query when it is not empty, else all of them.
  support::Result<support::JsonData> handleFilters(const models::ZentrailYamlConfig& job, support::JsonData data);
  support::Result<support::JsonData> FilterDataJSONWithAttributes(
      const std::vector<models::DataJSONAttributeFilter>& attributes, support::JsonData data);
  support::Result<support::JsonData> FilterDataJSONWithQuery(const std::string& query, support::JsonData data);
  // (k == "a" or k == "b") and (j == "c"), with texts quoted.
  support::Result<std::string> createQueryFromAtrributes(
      const std::vector<models::DataJSONAttributeFilter>& attributes);
  // Sets the size of each entry's group of equal `index` values and the
  // entry's 0-based place in it. Every entry must be an object.
  support::error CreateIndex(std::vector<support::JsonData>& entries, const std::string& index);
  void printConcurrencyLog(int64_t count, const models::ZentrailYamlConfig& job);

 private:
  support::error writeDataFile(const std::string& path, const std::string& content);

  Deps deps_;
  OriginalCopy original_;
};

// The decoded data file at `path`; a missing path or one that is not a
// regular file is "data json file with path <path> does not exist".
support::Result<support::JsonData> readDataJSONFile(const std::string& path);

}  // namespace quorvex::datajsonmanager
