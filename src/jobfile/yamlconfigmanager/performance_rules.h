// The rules of load-test jobs (a `performance` section) and of the retry
// options' error patterns. A Selenium load becomes an ordinary static, raw
// test discovery over a generated list of test names; JMeter plans give the
// job's meta data: the total of virtual users and the longest ramp-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "jobfile/models/zentrail_yaml_config.h"
#include "jobfile/yamlconfigmanager/services.h"
#include "support/error.h"
#include "support/result.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::yamlconfigmanager {

// The file of generated test names, in the target directory, where static
// discovery runs its command.
inline constexpr std::string_view kPerformanceDiscoveryFile = "performanceTestDiscovery.txt";

// The most tests a Selenium load may generate.
inline constexpr int64_t kMaxPerformanceCount = 300;

class PerformanceRules {
 public:
  struct Deps {
    lumber::Logger& logger;
    LoadTestPlanReader& planReader;
    // Where the discovery file is written.
    const std::string& targetDir;
  };
  explicit PerformanceRules(Deps deps)
      : logger_(deps.logger), planReader_(deps.planReader), targetDir_(deps.targetDir) {}

  // Nil without a `performance` section; else the job must run on linux and
  // the rules of its type apply.
  support::error ValidatePerformanceJob(models::ZentrailYamlConfig& model);
  support::error validateSeleniumPerfConfig(models::ZentrailYamlConfig& model);
  support::error validateJMeterPerfConfig(models::ZentrailYamlConfig& model);

  // The users of one JMeter entry (filled from its plan when it gives none)
  // and the plan's ramp-up when the entry gives none (else 0).
  struct EntryLoad {
    int64_t users = 0;
    int64_t planRampUp = 0;
  };
  support::Result<EntryLoad> validateEachJMeterConfig(models::JMeterConfig& entry);

  // Writes one generated test name per line and points `testDiscovery` at
  // the file; `concurrency` becomes the number of tests.
  support::error createPerformanceTestDiscovery(models::ZentrailYamlConfig& model);

 private:
  lumber::Logger& logger_;
  LoadTestPlanReader& planReader_;
  const std::string& targetDir_;
};

// With `retryOnFailure` on, every pattern of `retryOptions.errorRegexps` must
// compile; the first that does not is logged and its compiler error (a plain
// error) returned.
support::error validateRetryOptions(const models::ZentrailYamlConfig& model, lumber::Logger& logger);

// The compiler's error for `pattern`, nil when it compiles.
support::error validateRegex(const std::string& pattern);

}  // namespace quorvex::yamlconfigmanager
