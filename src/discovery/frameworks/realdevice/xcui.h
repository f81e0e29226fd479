// The XCUI builder (framework.name "ios/xcui"): marks the job as a device
// job, uploads the app, the test-suite app and the optional test plan side
// by side, and discovers the tests by handing the download URLs of the test
// suite (and plan) to the service's XCUI test-listing API: the list, narrowed
// by the job's filters, becomes the job's discovery result; with shards, each
// shard's tests are checked against it instead.
#pragma once

#include <string>
#include <vector>

#include "discovery/frameworks/realdevice/package_builder.h"
#include "jobfile/models/records.h"

namespace quorvex::realdevice {

// The listed tests ("Class/test") the filter attributes select: "className"
// by the part before the first "/", "testName" by the whole test; attribute
// order, repeats dropped. Without attributes, all of them.
std::vector<std::string> ApplyXcuiFilters(const models::Filter& filters, const std::vector<std::string>& tests);

// Each shard kept with only its values found among the listed tests (a test
// "Class/test" exactly, a class as a prefix); shards left empty are dropped,
// and none left is an error.
support::error ValidateShardTests(models::Sharding& shards, const std::vector<std::string>& tests,
                                  lumber::Logger& logger);

class xcuiFramework final : public PackageFramework {
 public:
  explicit xcuiFramework(BuilderDeps deps);

  // Stores the listed tests in testDiscoveryResult; always an empty command.
  support::Result<execute::Command> GetDiscoveryCommandAndArgs(const support::Context& ctx) override;
  // The device job's settings and the uploads.
  support::error Setup(const support::Context& ctx, const std::string& codeDir) override;

 private:
  support::Result<std::string> getAppURL(const support::Context& ctx, const std::string& id);
  support::Result<std::vector<std::string>> getTestCases(const support::Context& ctx);
};

}  // namespace quorvex::realdevice
