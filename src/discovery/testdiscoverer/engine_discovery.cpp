/*
 * Runs a downloaded engine's parse command and turns the JSON tree it writes into the discovery
 * document. Construction first strips the Java runner's entry from the project's Maven extensions
 * file, rewriting the file only if an entry was removed. DiscoverWithFramework runs the command
 * and copies the engine's "output.json" to the project root. parseOutput then reads that output
 * under a size cap, reshapes the tree and writes "discovery.json" in the same engine folder.
 */
#include "discovery/testdiscoverer/engine_discovery.h"

#include "discovery/mavenext/extensions.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/read_file.h"
#include "support/format.h"

namespace quorvex::testdiscoverer {
namespace {

// The engine's tree of a large project is many megabytes; far beyond that
// is no output of an engine.
constexpr size_t kMaxOutputBytes = size_t{512} << 20;
// The extensions file is read whole; a file past 1 MiB fails the read.
constexpr size_t kMaxExtensionsBytes = size_t{1} << 20;

std::string OutputPath(const std::string& codeDir, const std::string& frameworkName) {
  return EngineFolder(codeDir, frameworkName) + "/output.json";
}

}  // namespace

std::string RunErrorText(const execute::RunResult& run) {
  // An engine that started and exited with a positive status reports through its exit code, so the
  // run error is hidden; a negative status falls through to the error text.
  if (run.started && run.exitCode > 0) return "<nil>";
  return run.error ? run.error.Error() : "<nil>";
}

std::string EngineFolder(const std::string& codeDir, const std::string& frameworkName) {
  // Only the exact names "nuget" and "cypress" differ; "Cypress" or any unknown name gets "java".
  const char* language = frameworkName == "nuget" ? "csharp" : frameworkName == "cypress" ? "javascript" : "java";
  return codeDir + "/" + std::string(global::WorkDirName) + "/" + language;
}

TestDiscovererv3::TestDiscovererv3(Deps deps)
    : deps_(std::move(deps)),
      base_({.cfg = deps_.cfg, .logger = deps_.logger, .th = deps_.th, .runner = deps_.runner}) {
  // The error is only logged; a failed cleanup never stops construction.
  if (cleanUpV2RunnerDependency()) {
    deps_.logger.Errorf("Unable to clean up V2 yaml dependencies, trying with existing dependencies");
  }
}

std::unique_ptr<TestDiscovererv3> NewTestDiscovererV3(TestDiscovererv3::Deps deps) {
  return std::make_unique<TestDiscovererv3>(std::move(deps));
}

std::string TestDiscovererv3::GetDiscoveryFilePath(const std::string& frameworkName) const {
  return EngineFolder(deps_.codeDir, frameworkName) + "/discovery.json";
}

support::error TestDiscovererv3::cleanUpV2RunnerDependency() {
  const std::string path = mavenext::ExtensionsPath(deps_.codeDir);
  auto exists = fileutils::CheckIfExists(path);
  if (!exists.ok()) {
    deps_.logger.Errorf("Error in checking if extensions.xml file exists: %v", exists.err());
    return exists.err();
  }
  if (!*exists) return nullptr;
  auto bytes = platform::ReadRegularFile(path, kMaxExtensionsBytes);
  if (!bytes.ok()) {
    deps_.logger.Errorf("Error in reading extensions.xml file: %v", bytes.err());
    return bytes.err();
  }
  auto file = mavenext::ExtensionsFile::Parse(*bytes);
  if (!file.ok()) {
    deps_.logger.Errorf("Error in Unmarshling extensions.xml file: %v", file.err());
    return file.err();
  }
  // The user's file is left untouched unless the runner was in it.
  if (!file->RemoveRunner()) return nullptr;
  // Rewritten in place with mode 0644, and only after a runner entry was actually removed.
  if (auto err = fileutils::WriteFileReplacing(path, file->Text(), 0644)) {
    deps_.logger.Errorf("Error in writing the updated extensions.xml file: %v", err);
    return err;
  }
  return nullptr;
}

support::Result<DiscoveryRespV3> TestDiscovererv3::DiscoverWithFramework(const support::Context& ctx,
                                                                         models::ZentrailYamlConfig& jobModel,
                                                                         const execute::Command& command) {
  const std::string& name = jobModel.Framework.Name;
  // An empty working directory falls back to the target directory held by base_.
  const std::string workdir =
      jobModel.Framework.WorkingDirectory.empty() ? base_.cwd() : jobModel.Framework.WorkingDirectory;
  execute::RunResult run = deps_.runner.Run(ctx, {.command = command, .dir = workdir});
  deps_.logger.Debugf("Discover Stdout: %s", run.out);
  deps_.logger.Debugf("Discover Stderr: %s", run.err);
  // A run error or any non-zero exit, negative ones included, fails discovery before the output is
  // looked at.
  if (run.error || run.exitCode != 0) {
    return support::Errorf("error in discovering tests: %+v, exitcode: %+v", RunErrorText(run), run.exitCode);
  }
  if (auto err = fileutils::CopyFile(OutputPath(deps_.codeDir, name), deps_.codeDir + "/runner_output.json", false)) {
    return support::Errorf("error in copying discovery result: %+v", err);
  }
  return parseOutput(name);
}

support::Result<DiscoveryRespV3> TestDiscovererv3::parseOutput(const std::string& frameworkName) {
  QVX_TRY_ASSIGN(std::string bytes,
                 platform::ReadRegularFile(OutputPath(deps_.codeDir, frameworkName), kMaxOutputBytes));
  DiscoverResultV3 tree;
  // The test names come from the user's sources: a name that is not well-formed is refused, never run as another.
  QVX_TRY(support::FromUserJson(bytes, tree));
  // Clean runs on the tree before Parse splits it into lists, and Document builds the result from
  // those lists.
  Clean(tree);
  DocumentLists lists;
  Parse(tree, lists);
  DiscoveryRespV3 document = Document(std::move(lists));

  const std::string path = GetDiscoveryFilePath(frameworkName);
  // Indented by two spaces and written with mode 0600, replacing any earlier discovery file.
  if (auto err = fileutils::WriteFileReplacing(path, support::ToJson(document, 2), 0600)) {
    deps_.logger.Errorf("Error writing to file %s: %v\n", path, err);
    return err;
  }
  deps_.logger.Infof("Discovery data has been written to %s\n", path);
  return document;
}

}  // namespace quorvex::testdiscoverer
