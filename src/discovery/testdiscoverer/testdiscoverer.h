// The discovery runner: finds the project's tests before the job is created,
// either from the job file's own discovery command (static discovery) or from
// what a framework's runners post to the run-time API server while the
// builder's discovery command runs (discovery with a framework). A few
// frameworks walk the project tree instead, or take the tests from the job
// file.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/core/test_discover.h"
#include "foundation/execute/fwd.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::testdiscoverer {

class testDiscoverer final : public core::TestDiscover {
 public:
  // What the runner borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;  // its target directory is where discovery commands run
    lumber::Logger& logger;
    const terminal::TerminalHelper& th;
    execute::ProgramRunner& runner;  // runs the discovery commands
    // The drain of posted requests stops once this long passes without one.
    std::chrono::milliseconds idleWindow{500};
  };
  explicit testDiscoverer(Deps deps);

  // Fails with "ERR::YML::VAL" without a command (unless dependent scenarios
  // are enabled), "ERR::TSK::DSC" when the command fails and "ERR_TEST_DSC"
  // when it finds no test (again unless dependent scenarios are enabled).
  // Writes the command back into the model when it gains the target OS.
  support::Result<std::vector<std::string>> Discover(const support::Context& ctx,
                                                     models::ZentrailYamlConfig& jobModel) override;

  // Sets framework.isTestNGXMLSuite from what was posted. A failed command
  // is "ERR::TSK::DSC", returned beside what was gathered.
  core::FrameworkDiscovery DiscoverWithFramework(const support::Context& ctx, models::ZentrailYamlConfig& jobModel,
                                                 const execute::Command& command,
                                                 const std::shared_ptr<core::DiscoveryQueue>& requests) override;

  // The absolute target directory, taken when the runner was built; empty
  // when it could not be found.
  const std::string& cwd() const { return cwd_; }

 private:
  struct Drained;
  Drained DrainRequests(const support::Context& ctx, const std::shared_ptr<core::DiscoveryQueue>& requests) const;
  // "ERR::TSK::DSC" for a discovery command that failed, with the last
  // lines of what it printed and the log file that holds all of it.
  support::error CommandFailed(const execute::RunResult& run) const;
  // "Test Discovery Result: <count>" as a heading, then the printed list.
  void PrintResult(int count, const std::string& list) const;

  Deps deps_;
  std::string cwd_;
};

// The discovery runner of a run, as the pipeline holds it.
std::unique_ptr<core::TestDiscover> NewTestDiscoverer(testDiscoverer::Deps deps);

}  // namespace quorvex::testdiscoverer
