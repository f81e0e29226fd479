// The C# analyzer: the .NET SDK and NuGet versions on this machine, and the
// test frameworks and reporters among the NuGet packages that the project's
// C# project file or central package-versions file names.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/analysis/interfaces.h"
#include "analyzer/analysis/logger.h"
#include "analyzer/types/library.h"
#include "foundation/execute/fwd.h"

namespace quorvex::csharp {

class csharpAnalyzer final : public analysis::LanguageSpecificAnalyzer {
 public:
  struct Deps {
    analysis::Logger& logger;
    execute::ProgramRunner& runner;  // asks dotnet for its versions
  };
  explicit csharpAnalyzer(Deps deps) : deps_(deps) {}

  // `projectFile` names the project file whose folder the test frameworks
  // are read from; empty means `root`, and a relative one lies in `root`.
  support::Result<analysis::AnalysisResult> Analyze(const support::Context& ctx, const std::string& root,
                                                    const std::string& projectFile) override;
  // "nuget" when the tree holds a project file or a central package-versions
  // file; otherwise "No package manager or build tool detected".
  support::Result<std::string> DetectPackageManager(const support::Context& ctx, const std::string& root) override;
  support::Result<std::string> DetectPackageManagerVersion(const support::Context& ctx,
                                                           const std::string& packageManager,
                                                           const std::string& root) override;
  // Always empty: a C# project's registries are not read.
  support::Result<std::vector<std::string>> DetectPrivateRegistry(const support::Context& ctx,
                                                                  const std::string& packageManager,
                                                                  const std::string& root) override;
  // The SDK's version text without line ends; empty when dotnet did not answer.
  support::Result<std::string> DetectRuntimeVersion(const support::Context& ctx, const std::string& root) override;
  // The frameworks of the project in `folder`.
  support::Result<std::vector<std::string>> DetectTestFramework(const support::Context& ctx,
                                                                const std::string& packageManager,
                                                                const std::string& folder) override;
  support::Result<std::vector<std::string>> DetectTestReporters(const support::Context& ctx,
                                                                const std::string& packageManager,
                                                                const std::string& root) override;

 private:
  struct csProjectDetails {
    types::Libraries libs;
    std::vector<std::string> testFrameworks;  // "<key> -> <package id>"
    std::vector<std::string> privateRepos;    // never filled
    std::vector<std::string> testReporters;
    std::vector<std::string> rootArtifacts;  // every package reference's name
  };
  // The search of one folder, made once per analyzer.
  support::Result<std::string> findConfigFile(const std::string& folder);
  support::Result<csProjectDetails> parseCSProject(const std::string& folder);
  // parseCSProject, with a failure logged at debug level.
  support::Result<csProjectDetails> readProject(const std::string& folder);
  // One list of the project in `folder`, for NuGet only.
  using List = std::vector<std::string> csProjectDetails::*;
  support::Result<std::vector<std::string>> listOf(const std::string& packageManager, const std::string& folder,
                                                   List list);

  Deps deps_;
  std::map<std::string, support::Result<std::string>> searches_;
  std::map<std::string, csProjectDetails> resultCache_;
};

// The folder whose project the frameworks come from: `root` for an empty
// project-file path, else the path's folder, taken inside `root` when
// relative.
std::string ProjectFolder(const std::string& root, const std::string& projectFile);

}  // namespace quorvex::csharp
