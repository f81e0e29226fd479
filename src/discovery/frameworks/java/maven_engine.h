// The Maven engine builder (job files of version "0.3"): the project is
// built once into two fat jars, which the downloaded Java engine parses into
// the test tree ("output.json"). The same engine scans a project for the
// environment variables and system properties its code reads (`serve`'s
// environment route).
#pragma once

#include <memory>
#include <string>

#include "discovery/frameworks/engine/engine_asset.h"
#include "discovery/frameworks/java/fat_jar.h"
#include "discovery/frameworks/java/maven.h"
#include "discovery/testdiscoverer/tree.h"

namespace quorvex::java {

inline constexpr std::string_view kJavaEngineAsset = "morvane-java";

class mavenFrameworkV3 final : public core::FrameworkBuilder {
 public:
  mavenFrameworkV3(BuilderDeps deps, std::string codeDir);

  // The runner builder's: it validates, gives the execution command and
  // would install the runner; nothing calls the last for this builder.
  support::error DownloadAssets(const support::Context& ctx,
                                const std::map<std::string, std::string>& options) override {
    return runner_.DownloadAssets(ctx, options);
  }
  std::string GetExecutionCommand(const std::string& test, bool flag) override {
    return runner_.GetExecutionCommand(test, flag);
  }
  bool RequiresAPIServer() const override { return true; }
  support::error Validate(const support::Context& ctx) override { return runner_.Validate(ctx); }

  // "java -jar <engine> -parse --output-file=... --project-dir=...
  // --jar-file=<the two fat jars>", each value an argument of its own.
  support::Result<execute::Command> GetDiscoveryCommandAndArgs(const support::Context& ctx) override;
  // Maven version check, engine download (verified, once), the profile POM
  // and assembly descriptor in ".quorvex/java", and the fat-jar build.
  support::error Setup(const support::Context& ctx, const std::string& dir) override;

  // The engine's scan of the project, run in `dir`, read back from
  // ".quorvex/java/env.json"; a scan that leaves none is an error. Needs the
  // engine that an earlier Setup placed in the project: without it, an error
  // that says a discovery must come first, and nothing is run.
  support::Result<testdiscoverer::Env> GetEnv(const support::Context& ctx, const std::string& dir);

  // "morvane-java-<max>.jar" in the project.
  std::string getMorvaneFilePath() const;

 private:
  BuilderDeps deps_;
  std::string codeDir_;
  mavenFramework runner_;
  Jar jar_;
  engine::EngineAsset engine_;
};

std::unique_ptr<mavenFrameworkV3> NewMavenFrameworkV3(BuilderDeps deps, std::string codeDir);

}  // namespace quorvex::java
