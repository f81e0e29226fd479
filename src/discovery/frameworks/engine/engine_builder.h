// The NuGet and Cypress engine builders (job files of version "0.3"): each
// checks its tool, downloads a self-contained engine built for the job's
// runson into ".quorvex/<language>" of the project, and gives the engine's
// parse command, which writes the test tree. They differ only in the row of
// the table in engine_builder.cpp.
#pragma once

#include <memory>
#include <string>

#include "discovery/frameworks/engine/engine_asset.h"
#include "discovery/testdiscoverer/tree.h"
#include "pipeline/core/framework.h"

namespace quorvex::engine {

struct EngineKind;

class engineFramework final : public core::FrameworkBuilder {
 public:
  engineFramework(const EngineKind& kind, BuilderDeps deps, std::string codeDir);

  // Fetches the engine (verified) when no file of its name is there; the
  // options are not read. A runson that cannot name an engine build is the
  // coded "ERR::YML::VAL" before anything is asked or fetched.
  support::error DownloadAssets(const support::Context& ctx,
                                const std::map<std::string, std::string>& options) override;
  // The engine with "parse --project-dir <project> --output-file <output>".
  support::Result<execute::Command> GetDiscoveryCommandAndArgs(const support::Context& ctx) override;
  std::string GetExecutionCommand(const std::string&, bool) override { return ""; }
  bool RequiresAPIServer() const override { return true; }
  // The tool check, then the engine.
  support::error Setup(const support::Context& ctx, const std::string& dir) override;
  support::error Validate(const support::Context&) override { return nullptr; }

  // The engine file: "<asset>-<runson>-<max>", ".exe" for runson "win".
  std::string getExecutorFilePath() const;

 private:
  support::error validate(const support::Context& ctx);
  std::string Folder() const;

  const EngineKind& kind_;
  BuilderDeps deps_;
  std::string codeDir_;
  EngineAsset engine_;
};

// The tool checks' version texts: the four-part version of a "NuGet Command
// Line" banner (empty without one), and npm's whole answer.
std::string extractVersion(std::string_view output);

std::unique_ptr<engineFramework> NewNugetFrameworkBuilder(BuilderDeps deps, std::string codeDir);
std::unique_ptr<engineFramework> NewCypressFrameworkBuilder(BuilderDeps deps, std::string codeDir);

}  // namespace quorvex::engine
