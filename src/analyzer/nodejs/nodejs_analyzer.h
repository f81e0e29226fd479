// The Node.js analyzer: runtime, package manager and their versions, test
// frameworks and reporters among the dependencies of package.json, and the
// private registries of the project's and the user's registry files.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "analyzer/analysis/interfaces.h"
#include "analyzer/analysis/logger.h"
#include "analyzer/nodejs/package_json.h"
#include "foundation/execute/fwd.h"

namespace quorvex::nodejs {

class nodejsAnalyzer final : public analysis::LanguageSpecificAnalyzer {
 public:
  struct Deps {
    analysis::Logger& logger;
    execute::ProgramRunner& runner;  // asks the runtime and the package manager for their versions
    std::string homeDir;             // empty when unknown
  };
  explicit nodejsAnalyzer(Deps deps) : deps_(std::move(deps)) {}

  support::Result<analysis::AnalysisResult> Analyze(const support::Context& ctx, const std::string& root,
                                                    const std::string& projectFile) override;
  // "yarn" with a yarn.lock in `dir`, else "pnpm" with a pnpm-lock.yaml, else
  // "npm"; never fails.
  support::Result<std::string> DetectPackageManager(const support::Context& ctx, const std::string& dir) override;
  support::Result<std::string> DetectPackageManagerVersion(const support::Context& ctx,
                                                           const std::string& packageManager,
                                                           const std::string& root) override;
  support::Result<std::vector<std::string>> DetectPrivateRegistry(const support::Context& ctx,
                                                                  const std::string& packageManager,
                                                                  const std::string& root) override;
  support::Result<std::string> DetectRuntimeVersion(const support::Context& ctx, const std::string& root) override;
  support::Result<std::vector<std::string>> DetectTestFramework(const support::Context& ctx,
                                                                const std::string& packageManager,
                                                                const std::string& root) override;
  support::Result<std::vector<std::string>> DetectTestReporters(const support::Context& ctx,
                                                                const std::string& packageManager,
                                                                const std::string& root) override;

 private:
  struct pkgJSONDetails {
    Package pkgJSON;
    std::vector<std::string> testFrameworks;  // "<key>@<range>"
    std::vector<std::string> testReporters;
  };
  support::Result<pkgJSONDetails> parsePackageJSON(const std::string& root);
  // parsePackageJSON, with a failure logged at debug level.
  support::Result<pkgJSONDetails> readPackageJSON(const std::string& root);
  support::Result<std::string> versionOf(const support::Context& ctx, const std::string& program,
                                         const std::string& engine, const std::string& root,
                                         std::string_view failureMessage);

  Deps deps_;
  std::map<std::string, pkgJSONDetails> resultCache_;
};

// The package.json of `dir` (a link there is not followed), with every dev
// dependency written over the dependency of the same name.
support::Result<Package> ReadPackageJSON(const std::string& dir);

// The registry URL with its user information removed: a registry address is
// stored, shown and logged without the credentials some registry files carry
// in it.
std::string WithoutUserInfo(const std::string& url);

}  // namespace quorvex::nodejs
