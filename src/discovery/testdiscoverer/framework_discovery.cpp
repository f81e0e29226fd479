/*
 * Chooses how tests are discovered from the framework's name, and returns the list with any error.
 * CITS projects are walked on disk, device builders' lists are taken from the job model, appium
 * and raw use Discover, and Provar searches folders or takes a command's output. A discovery list
 * in the job file is used as given. For every other framework the command runs, and the tests come
 * from the requests that runners posted to the API server, gathered by DrainRequests.
 */
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "discovery/testdiscoverer/testdiscoverer.h"
#include "discovery/testdiscoverer/walks.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/device_frameworks.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/format.h"
#include "support/select.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::testdiscoverer {
namespace {

constexpr int kFaint = 2;

support::error NoTestsFound() {
  // Returned for CITS only when the walk found no names.
  return errs::New("ERR_TEST_DSC", "Test Discovery Error: No tests found in test discovery");
}

// The command as the debug log shows it: {program-or-line [arguments]}.
std::string Shown(const execute::Command& command) {
  if (const auto* program = std::get_if<execute::Program>(&command)) {
    return support::Sprintf("{%s %v}", program->path, program->args);
  }
  const auto& line = std::get<execute::CommandLine>(command);
  return support::Sprintf("{%s %v}", line.line, line.args);
}

}  // namespace

struct testDiscoverer::Drained {
  std::vector<std::string> tests;
  models::TextListMap resultMap;
  bool testNGXMLSuite = false;
};

// Requests that runners posted while the command ran wait in the API
// server's hand-over; they are taken one after the other until the idle
// window passes without one (or the run ends). Later posts are not read.
testDiscoverer::Drained testDiscoverer::DrainRequests(const support::Context& ctx,
                                                      const std::shared_ptr<core::DiscoveryQueue>& requests) const {
  Drained drained;
  // Each pass waits for one request, the idle window or the context's end; only a received request
  // starts another pass, so the idle window restarts after each one.
  for (;;) {
    bool took = false;
    support::Select()
        .Receive(requests,
                 [&](std::optional<models::DiscoveryRequest> request) {
                   if (!request) return;  // closed: nothing more will come
                   took = true;
                   // Overwritten by each request, so the last one drained decides.
                   drained.testNGXMLSuite = request->IsTestNGXmlSuite;
                   drained.tests.insert(drained.tests.end(), request->DiscoveredItems.begin(),
                                        request->DiscoveredItems.end());
                   // A key sent again replaces the earlier items instead of adding to them.
                   for (auto& [key, items] : request->DiscoveryResults) drained.resultMap[key] = std::move(items);
                 })
        .After(deps_.idleWindow, [] {})
        .Done(ctx, [] {})
        .Wait();
    if (!took) return drained;
  }
}

core::FrameworkDiscovery testDiscoverer::DiscoverWithFramework(const support::Context& ctx,
                                                               models::ZentrailYamlConfig& jobModel,
                                                               const execute::Command& command,
                                                               const std::shared_ptr<core::DiscoveryQueue>& requests) {
  models::Framework& framework = jobModel.Framework;
  const std::string& name = framework.Name;
  const auto& additional = framework.AdditionalArgs;

  // The name is compared without regard to case here, unlike the exact comparisons below; a CITS
  // job without a project path goes on to the general branches.
  if (support::EqualFold(name, "cits") && additional && !additional->ProjectPath.empty()) {
    deps_.logger.Debugf("doing test discovery for cits framework");
    Walked walked = CitsTestNames(support::Utf8Path(additional->ProjectPath));
    if (walked.err) deps_.logger.Errorf("failed to discover cits tests, error: %v", walked.err);
    std::string printed;
    for (const auto& test : walked.names) printed += "    " + deps_.th.Colored(test, kFaint) + "\n";
    PrintResult(static_cast<int>(walked.names.size()), printed);
    // An empty walk reports no tests even if the walk also failed; otherwise a walk error is
    // returned alongside the names found.
    if (walked.names.empty()) return {.err = NoTestsFound()};
    return {.tests = std::move(walked.names), .err = walked.err};
  }

  // The device builders fill the list themselves, through the service.
  if (models::IsDevicePackageFramework(name)) return {.tests = jobModel.TestDiscoveryResult};

  deps_.logger.Debugf("Running discovery command: %s", Shown(command));
  const std::string workdir = framework.WorkingDirectory.empty() ? cwd_ : framework.WorkingDirectory;

  // These branches never run the command: the list comes from Discover, a folder search or the job
  // file.
  if (name == "appium" || name == "raw") {
    auto tests = Discover(ctx, jobModel);
    if (!tests.ok()) return {.err = tests.err()};
    return {.tests = std::move(*tests)};
  }
  if (name == "provar" && !framework.UserDefineDiscovery) {
    const bool byTest = framework.DiscoveryType == "test";
    // The paths are relative to the process's current directory, not workdir: "test" searches
    // "./tests" for ".testcase" files, and any other value searches "./plans" for ".testinstance"
    // files.
    const std::string folder = byTest ? "./tests" : "./plans";
    const std::string ext = byTest ? ".testcase" : ".testinstance";
    std::vector<std::string> found = FindByExtension(folder, ext, deps_.logger);
    deps_.logger.Debugf("found [tests / plans] %+v", found);
    std::string joined;
    for (size_t i = 0; i < found.size(); ++i) joined += (i ? "\n" : "") + found[i];
    return {.tests = NormaliseProvar(joined, cwd_, framework)};
  }
  if (additional && !additional->Discovery.empty()) {
    return {.tests = AddBrowsers(additional->Discovery, framework)};
  }

  execute::RunResult run = deps_.runner.Run(ctx, {.command = command, .dir = workdir});
  deps_.logger.Debugf("Stdout: %s", run.out);
  deps_.logger.Debugf("Stderr: %s", run.err);

  // A user-given Provar command: its output is the list, whatever its end.
  if (name == "provar") return {.tests = NormaliseProvar(run.out, cwd_, framework)};

  // Read only after the command has returned.
  Drained drained = DrainRequests(ctx, requests);
  framework.IsTestNGXMLSuite = drained.testNGXMLSuite;
  // SkipXMLOnRun overrides whatever the runners reported.
  if (framework.Args && framework.Args->SkipXMLOnRun) framework.IsTestNGXMLSuite = false;

  core::FrameworkDiscovery found{.tests = std::move(drained.tests), .resultMap = std::move(drained.resultMap)};
  // Only a run error marks failure here, and the drained tests are kept alongside it.
  if (run.error) {
    found.err = CommandFailed(run);
  }
  return found;
}

}  // namespace quorvex::testdiscoverer
