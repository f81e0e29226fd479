// The blob-storage upload tool: a managed copy in the work folder, kept at
// the version the client works with through the verified download of the
// foundation, or one on the search path that answers "--version".
#pragma once

#include <string>

#include "support/context.h"
#include "support/result.h"
#include "foundation/config/fwd.h"
#include "foundation/execute/fwd.h"
#include "foundation/httpclient/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::storage {

class UploadTool {
 public:
  virtual ~UploadTool() = default;
  // Makes sure of the tool and returns the executable to run, or why there
  // is none.
  virtual support::Result<std::string> Prepare(const support::Context& ctx) = 0;
};

class ManagedUploadTool final : public UploadTool {
 public:
  // What the tool borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;
    lumber::Logger& logger;
    const terminal::TerminalHelper& th;
    const httpclient::ClientFactory& clients;
    execute::ProgramRunner& runner;
  };
  explicit ManagedUploadTool(Deps deps) : deps_(deps) {}

  support::Result<std::string> Prepare(const support::Context& ctx) override;

 private:
  Deps deps_;
};

}  // namespace quorvex::storage
