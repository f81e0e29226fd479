// The Provar builder (framework.name "provar"): checks the job's Provar
// settings and fills in their defaults, appends the commands with which each
// remote machine fetches and unpacks Provar and Apache ANT, writes the copy
// `.vendrelBuild.xml` of the project's ANT build file that runs exactly the
// test case or plan a task is given, and stores the discovery command. The
// discovery runner walks the project's tests itself.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pipeline/core/framework.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"
#include "jobfile/models/fwd.h"

namespace quorvex::provar {

// 1, 0 or -1 as `a` is newer than, the same as or older than `b`: the
// "."-separated parts compare as numbers (a part that is not one counts as
// 0); with all shared parts equal, the one with more parts is newer.
int CompareVersion(const std::string& a, const std::string& b);

// Where the remote machines fetch the Provar archive of `version` from, under
// the Provar download site `base`.
std::string BuildDownloadURL(const std::string& base, const std::string& version);

// The URL as a word of the remote machines' shell: kept as it is when it
// holds only letters, digits and ":/._~%?=+-", else single-quoted.
std::string QuoteURL(const std::string& url);

class provarFrameWork final : public core::FrameworkBuilder {
 public:
  // What the builder borrows; each must outlive it. It reads and writes the
  // job model.
  struct Deps {
    models::ZentrailYamlConfig& yamlConfig;
    const config::Config& cfg;  // Env selects the download sites
    lumber::Logger& logger;
  };
  explicit provarFrameWork(Deps deps) : deps_(deps) {}

  support::error DownloadAssets(const support::Context& ctx,
                                const std::map<std::string, std::string>& options) override;
  // framework.additional_args.discoveryCommand as a whole command line.
  support::Result<execute::Command> GetDiscoveryCommandAndArgs(const support::Context& ctx) override;
  std::string GetExecutionCommand(const std::string& test, bool flag) override;
  bool RequiresAPIServer() const override { return false; }
  // Settings, fetch commands, the build file's copy and the discovery command;
  // the user's build file is read, never changed.
  support::error Setup(const support::Context& ctx, const std::string& codeDir) override;
  // A literal `appium: true` is refused.
  support::error Validate(const support::Context& ctx) override;

 private:
  support::error validateFrameWork();
  void setDefaultValues();
  support::Result<std::vector<std::string>> getPreCommand() const;

  Deps deps_;
};

}  // namespace quorvex::provar
