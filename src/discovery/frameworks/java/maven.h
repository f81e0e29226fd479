// The Maven builder (job files of version "0.2"): discovery runs the
// project's own Maven build with the service's Java runner, a Maven core
// extension that lists the tests and posts them to the run-time API server.
// The builder installs the runner into the user's local Maven repository and
// registers it in the project's ".mvn/extensions.xml", then prepares a job
// on real devices as the Appium builder does.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discovery/frameworks/engine/engine_asset.h"
#include "discovery/frameworks/realdevice/appium.h"
#include "discovery/mavenext/extensions.h"
#include "pipeline/core/framework.h"
#include "pipeline/core/version.h"

namespace quorvex::java {

// The runner's asset name.
inline constexpr std::string_view kJavaRunnerAsset = "java-runner";

using engine::BuilderDeps;

// The text of framework.name after its first "/" ("testng" for
// "maven/testng"); empty without one or when it comes first.
std::string getFrameworkName(const std::string& name);

class mavenFramework : public core::FrameworkBuilder {
 public:
  explicit mavenFramework(BuilderDeps deps);

  // Needs "extVersion" (the runner version) and "m2Dir" (the local
  // repository): the runner archive of that version is downloaded, verified
  // and unpacked into the repository.
  support::error DownloadAssets(const support::Context& ctx,
                                const std::map<std::string, std::string>& options) override;
  // "mvn test -Dframework=<short name>", the flags, the discovery type, the
  // discovery flags, "-Dmode=discover -DfailIfNoTests=false": one command
  // line of the user's own flags, for the shell.
  support::Result<execute::Command> GetDiscoveryCommandAndArgs(const support::Context& ctx) override;
  std::string GetExecutionCommand(const std::string& test, bool flag) override;
  bool RequiresAPIServer() const override { return true; }
  // Version check, runner install (unless current or Env is "test"), the
  // extensions file, then the Appium set-up.
  support::error Setup(const support::Context& ctx, const std::string& codeDir) override;
  // framework.discoveryType: "method" when empty; "class", "method", or
  // "xmltest" for TestNG only.
  support::error Validate(const support::Context& ctx) override;

  // The local repository: -Dmaven.repo.local= of the flags, else Maven's
  // effective settings, else ~/.m2/repository.
  std::string getMavenDirectory(const support::Context& ctx, const std::string& home);
  // Whether the runner installed in the repository (its com/vendrel/LATEST)
  // is current for the range.
  bool getJarVersion(const std::string& m2Dir, const core::Version& range);
  // The extensions file to write, and whether the runner's entry in it was
  // already current.
  struct ExtensionFile {
    mavenext::ExtensionsFile file;
    bool current = false;
  };
  support::Result<ExtensionFile> getExtensionFile(const std::string& path, const core::Version& range);
  support::error createExtensionXMLFile(const mavenext::ExtensionsFile& file, const std::string& path);

 protected:
  std::vector<std::string> buildBaseCommand() const;
  BuilderDeps deps_;

 private:
  support::error downloadLatestJar(const support::Context& ctx, const std::string& version,
                                   const std::string& archivePath);
  bool IsValid(const core::Version& range, const std::string& version);

  realdevice::appiumFramework appium_;
};

std::unique_ptr<core::FrameworkBuilder> NewMavenFrameworkBuilder(BuilderDeps deps);

}  // namespace quorvex::java
