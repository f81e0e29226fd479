// The self-updater: replaces the running executable with the release of a
// given version from the download table of the client, once the release has
// answered 200 and matched the digest published beside it. The replacement is
// one rename of a fully written file beside the executable, so the old
// executable stays in place until the new one is whole, and any failure
// leaves it untouched.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "foundation/httpclient/client.h"
#include "support/context.h"
#include "support/error.h"

namespace quorvex::config {
struct Config;
}
namespace quorvex::lumber {
class Logger;
}

namespace quorvex::updater {

struct Updater {
  std::shared_ptr<config::Config> cfg;     // Env, User, Key
  std::string BinaryLink;                  // the download table in use, set on every call
  std::shared_ptr<lumber::Logger> logger;

  // Where the parts that tests replace come from. Empty or unset: the
  // one-retry client with 300 s per attempt, the running executable, the
  // working directory, and ending the process.
  std::function<httpclient::Client()> newClient;
  std::string executablePath;
  std::string markerFolder;
  std::function<void(int)> exit;

  // Installs `version`. Errors: ERR::INV::ENV, ERR::UPD::NF, ERR:HTTP:LINK
  // (no answer), ERR::BIN::UPD (bad URL, status, digest or replacement). After
  // a successful replacement the empty marker file is made in the working
  // directory; when that fails the process ends with status 1.
  support::error UpdateApplication(const support::Context& ctx, const std::string& version);
};

}  // namespace quorvex::updater
