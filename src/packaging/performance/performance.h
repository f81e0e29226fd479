// The load-test plan reader: takes the load's shape (users, duration,
// iterations, ramp-up) out of a JMeter test plan and rejects a plan that
// cannot run. The plan is read as raw bytes whatever encoding it declares;
// its document type declaration is skipped, so no entity it declares is
// expanded and no external file it names is ever read.
#pragma once

#include <optional>
#include <string>

#include "jobfile/models/records.h"
#include "jobfile/yamlconfigmanager/services.h"
#include "support/result.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::performance {

// The plan at `path` (relative paths against the working directory). No path,
// or an empty one: nothing, without reading anything. The result sets only
// Users, Duration, Iterations and RampUp, all four, 0 when the plan gives
// none.
support::Result<std::optional<models::JMeterConfig>> ExtractCfgFromJMX(const std::optional<std::string>& path,
                                                                       lumber::Logger& logger);

// The reader as the job-file validation calls it: no path gives an empty
// record.
class planReader final : public yamlconfigmanager::LoadTestPlanReader {
 public:
  // What the reader borrows; each must outlive it.
  struct Deps {
    lumber::Logger& logger;
  };
  explicit planReader(Deps deps) : deps_(deps) {}

  support::Result<models::JMeterConfig> ExtractCfgFromJMX(const std::optional<std::string>& path) override;

 private:
  Deps deps_;
};

}  // namespace quorvex::performance
