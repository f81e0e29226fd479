// Discovery with a downloaded execution engine (the builders of version
// "0.3" job files): the builder's parse command writes the project's test
// tree to "output.json" in the engine folder; this discoverer runs it, keeps
// a copy at the project root ("runner_output.json"), and reshapes the tree
// into the discovery document, written beside the output as
// "discovery.json". Only `serve`'s discovery route drives it.
#pragma once

#include <string>

#include "discovery/testdiscoverer/testdiscoverer.h"
#include "foundation/execute/runner.h"
#include "discovery/testdiscoverer/tree.h"
#include "support/result.h"

namespace quorvex::testdiscoverer {

// The folder an engine works in: ".quorvex/<language>" in the project, the
// language following the framework's name ("csharp" for "nuget",
// "javascript" for "cypress", "java" for any other).
std::string EngineFolder(const std::string& codeDir, const std::string& frameworkName);

// The run error as the engine commands' failures name it: "<nil>" for an
// engine that ran and exited with a status of its own, which tells instead.
std::string RunErrorText(const execute::RunResult& run);

class TestDiscovererv3 {
 public:
  // What the discoverer borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;
    lumber::Logger& logger;
    const terminal::TerminalHelper& th;
    execute::ProgramRunner& runner;  // runs the engine
    std::string codeDir;             // the project
  };
  // Also takes the Java runner's entry out of the project's Maven extensions
  // file, which discovery of version "0.2" job files registers there: it must
  // not run inside the engine's build. A failure is only logged.
  explicit TestDiscovererv3(Deps deps);

  // Runs the engine's command in framework.workingDirectory (else the
  // target directory), copies its output to the project root and writes the
  // discovery document (0600). A failed command is "error in discovering
  // tests: <run error>, exitcode: <status>".
  support::Result<DiscoveryRespV3> DiscoverWithFramework(const support::Context& ctx,
                                                         models::ZentrailYamlConfig& jobModel,
                                                         const execute::Command& command);

  // "discovery.json" in the engine folder of the framework.
  std::string GetDiscoveryFilePath(const std::string& frameworkName) const;

  // The runner of version "0.2" discovery, whose Discover this one offers too.

 private:
  support::error cleanUpV2RunnerDependency();
  support::Result<DiscoveryRespV3> parseOutput(const std::string& frameworkName);

  Deps deps_;
  testDiscoverer base_;
};

std::unique_ptr<TestDiscovererv3> NewTestDiscovererV3(TestDiscovererv3::Deps deps);

}  // namespace quorvex::testdiscoverer
