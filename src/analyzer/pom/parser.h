// The POM resolver: reads a Maven project's root POM and builds, by the build
// tool's project model as far as the analyzer needs it, which artifacts the
// root and each module depend on, the repositories the project declares and
// the effective properties of every POM it analysed.
//
// It reads the local file system only: parents beside the project or in the
// local repository, modules from their folders. A parent chain, import chain
// or module list that leads back to itself, or runs deeper than kMaxChain,
// ends the parse with an error naming the chain.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/analysis/logger.h"
#include "analyzer/pom/artifact.h"
#include "analyzer/pom/evaluate.h"
#include "analyzer/pom/pom_xml.h"
#include "analyzer/pom/properties.h"
#include "analyzer/types/library.h"
#include "platform/system.h"
#include "support/result.h"

namespace quorvex::pom {

// The central repository, the first entry of the repository list.
inline constexpr const char* kCentralRepository = "https://repo.maven.apache.org/maven2/";
// The longest parent, import or module chain followed.
inline constexpr int kMaxChain = 64;
// The largest POM or settings file read.
inline constexpr size_t kMaxPomBytes = 16u << 20;

struct Options {
  bool offline = false;
  std::vector<std::string> remoteRepos = {kCentralRepository};
  bool onlyTestDeps = false;
};
using Option = std::function<void(Options&)>;

// No POM is fetched from a remote repository (the only mode this system
// uses; no remote fetch is built, so without it a POM missing locally is
// simply not found).
Option WithOffline(bool offline);
// Only dependencies of scope "test" are kept.
Option WithOnlyTestDeps(bool onlyTestDeps);

struct ParseResult {
  types::Libraries libraries;
  types::Dependencies dependencies;
};

class ExtendedParser {
 public:
  struct Deps {
    analysis::Logger& logger;
    const platform::Environment& env = platform::ProcessEnvironment();
  };

  ExtendedParser(const std::string& filePath, Deps deps, std::initializer_list<Option> options = {});
  ~ExtendedParser();
  ExtendedParser(const ExtendedParser&) = delete;
  ExtendedParser& operator=(const ExtendedParser&) = delete;

  // Resolves the project whose root POM holds `rootPom` (the bytes of the
  // file at the path given at construction).
  support::Result<ParseResult> Parse(std::string_view rootPom);

  // The central repository, then every repository URL met in the analysed
  // POMs (user information removed), each once, in order of first appearance.
  std::vector<std::string> GetRemoteRepositories() const;

  // The property map of the analysed POM with these coordinates; null when
  // no such POM was analysed.
  std::shared_ptr<const PropertyMap> GetProperties(const std::string& groupId, const std::string& artifactId,
                                                   const std::string& version) const;

  // `value` with its placeholders replaced from `props`.
  std::string EvaluateProperty(const std::string& value, const PropertySource& props) const;

 private:
  class Resolver;
  std::unique_ptr<Resolver> resolver_;
};

// The folder of the local repository: the settings file of the user's
// ~/.m2, else that of MAVEN_HOME/conf, else ~/.m2/repository.
std::string LocalRepository(const platform::Environment& env);

// A repository URL without the user information of its authority.
std::string WithoutUserInfo(const std::string& url);

}  // namespace quorvex::pom
