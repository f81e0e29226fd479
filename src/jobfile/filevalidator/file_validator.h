// The data-file check as the run pipeline holds it, and what the check needs
// of the discovery helper's manager.
#pragma once

#include <cstdint>

#include "jobfile/models/zentrail_yaml_config.h"
#include "support/context.h"
#include "support/error.h"
#include "support/result.h"

namespace quorvex::filevalidator {

// What ValidateAndFix found.
enum class DataFileCheck {
  NoDataFile,  // no data file named and no data.json: nothing checked or changed
  Checked,     // the data files passed; the model was fixed in place
};

class FileValidator {
 public:
  virtual ~FileValidator() = default;

  // True when `count` (the discovered test rows) is below the model's
  // concurrency, which the pipeline then lowers to it.
  virtual bool CheckConcurrencyOverride(const support::Context& ctx, const models::ZentrailYamlConfig& model,
                                        int64_t count) = 0;
  // Checks the job's data files, writes their filtered copies and fits the
  // concurrency (and in hybrid mode the parallelisms and the matrix) to them.
  virtual support::Result<DataFileCheck> ValidateAndFix(const support::Context& ctx, models::ZentrailYamlConfig& model,
                                                        const models::YamlPreProcessPayload& prePass) = 0;
};

// The discovery helper's manager, as far as the data-file check calls it.
class FennickUpdater {
 public:
  virtual ~FennickUpdater() = default;
  // Makes sure the helper binary is present at the newest version.
  virtual support::error UpdateFennick(const support::Context& ctx) = 0;
};

}  // namespace quorvex::filevalidator
