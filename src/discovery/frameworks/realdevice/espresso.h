// The Espresso builder (framework.name "android/espresso"): marks the job as
// a device job, uploads the app and the test-suite app side by side, turns
// the job's shards or filters into one reduced filter map and, for a job
// without shards, has the service discover the tests on a device and polls
// until the list is ready: its size fails an empty run and lowers the job's
// concurrency. The list itself stays with the service.
#pragma once

#include <chrono>
#include <string>

#include "discovery/frameworks/realdevice/package_builder.h"
#include "jobfile/models/records.h"

namespace quorvex::realdevice {

// The filter map of the job's shards (each strategy a filter name, any case)
// or, without shards, of its filter attributes (types outside the filter
// names and empty value lists dropped), with the filters that exclude each
// other refused. Empty when the job has neither.
support::Result<models::TextListMap> ApplyEspressoFilters(const models::FrameworkArgs& args);

// The wait for the service's test list.
struct EspressoPoll {
  std::chrono::milliseconds tick{std::chrono::seconds(5)};  // the first request goes out after one tick
  int maxRequests = 120;
};

class espressoFramework final : public PackageFramework {
 public:
  using Poll = EspressoPoll;
  explicit espressoFramework(BuilderDeps deps, Poll poll = {});

  // The reduced filters and, without shards, the service's discovery; always
  // an empty command.
  support::Result<execute::Command> GetDiscoveryCommandAndArgs(const support::Context& ctx) override;
  // The device job's settings and the uploads.
  support::error Setup(const support::Context& ctx, const std::string& codeDir) override;

 private:
  support::Result<std::vector<std::string>> getTestCases(const support::Context& ctx);
  support::Result<std::vector<std::string>> pollForDiscoveryResult(const support::Context& ctx,
                                                                   const std::string& jobID);

  Poll poll_;
};

}  // namespace quorvex::realdevice
