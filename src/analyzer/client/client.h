// The client's side of the analyzer: the only part that reads the client's
// settings. It builds the analyzer's components for one analysis, runs it,
// and drops them again, so that nothing carries over between analyses.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "analyzer/analysis/logger.h"
#include "analyzer/analysis/records.h"
#include "analyzer/urlcheck/request.h"
#include "foundation/httpclient/client.h"
#include "platform/address_lookup.h"
#include "support/context.h"
#include "support/result.h"
#include "foundation/execute/fwd.h"
#include "foundation/config/fwd.h"

namespace quorvex::client {

struct Deps {
  const config::Config&
      cfg;  // Env, User, Key, HideFileTree, TestFilesMatch, TestFilesIgnore, LocalResolver, ProjectFilePath
  analysis::Logger& logger;
  const httpclient::ClientFactory& clients;
  execute::ProgramRunner& runner;  // the version probes of the language analyzers
  const platform::AddressResolver& resolver = platform::SystemAddressResolver();
  std::FILE* out = stdout;  // where the report goes, styled only where it is a console that shows styling
  urlcheck::Backoff backoff = {};
};

// One analysis of `dir`: URLs checked by the service (at the reception host
// of the settings' environment, with the account's basic authentication), or
// on this machine with --local-resolver; the report printed.
support::Result<analysis::AnalysisResult> Analyze(const Deps& deps, const support::Context& ctx,
                                                  const std::string& dir);

// The analysis of the local API's analysis route: the record with its runtime
// version normalised for the test frameworks found, and the service URLs that
// do not resolve from this machine. A record without a recognised framework
// comes back with the error "test framework not recognized".
support::Result<analysis::Result> AnalyzePrerequisite(const Deps& deps, const support::Context& ctx,
                                                      const std::string& dir, analysis::Result& partial);

// The runtime version normalisers: each fails when the record's language is
// not theirs.
support::error SetJavaVersion(analysis::AnalysisResult& record);
support::error SetCSharpVersion(analysis::AnalysisResult& record);
// Keeps the first non-empty line of the runtime and package-manager versions
// (the program's own answer; the engine range follows it) and drops one
// leading "v" of the runtime's.
support::error setJsVersion(analysis::AnalysisResult& record);

// The base URLs of the service's own hosts that the local API checks for
// reachability from this machine.
const std::vector<std::string>& ServiceURLs();

// The service URLs whose hosts do not resolve from this machine.
std::vector<std::string> analyzeQVAccessibilityFromLocalSystem(const Deps& deps, const support::Context& ctx);

}  // namespace quorvex::client
