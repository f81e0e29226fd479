// The self-updater: replaces the running executable with the release of a
// given version from the download table of the client, once the release has
// answered 200 and matched the digest published beside it. The replacement is
// one rename of a fully written file beside the executable, so the old
// executable stays in place until the new one is whole, and any failure
// leaves it untouched.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "foundation/httpclient/client.h"
#include "support/context.h"
#include "support/error.h"
#include "support/result.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::updater {

// An update that an ended context stopped before the new release was in
// place: the installed executable is as it was.
extern const support::error ErrUpdateInterrupted;

// True when `err`, from UpdateApplication, refused a release for its size,
// announced or received: no fault of the network.
bool RefusedForItsSize(const support::error& err);

class Updater {
 public:
  // What the updater borrows and where it works; the borrowed parts must
  // outlive it.
  struct Deps {
    const config::Config& cfg;  // Env, User, Key
    lumber::Logger& logger;
    const httpclient::ClientFactory& clients;
    std::string executablePath = {};  // the file replaced; empty: the running executable
    std::string markerFolder = {};    // where the marker file goes; empty: the working directory
    std::chrono::milliseconds timeout{std::chrono::seconds(300)};  // per attempt of the one-retry client
    uint64_t maxReleaseBytes = 512ull << 20;                       // a larger release is refused
    // Staged files of earlier updates (a crash, a kill) older than this are
    // removed before a new download; younger ones may belong to an update
    // that is still running.
    std::chrono::seconds staleAfter{std::chrono::hours(1)};
  };
  explicit Updater(Deps deps) : deps_(std::move(deps)) {}

  // Installs `version`, which must read as a version: it becomes one path
  // segment of the download URL. Errors: ERR::INV::ENV, ERR::UPD::NF,
  // ERR:HTTP:LINK (no answer), ERR::BIN::UPD (not a version, bad URL, status,
  // size, digest or replacement); an ended context cancels the download and
  // gives ErrUpdateInterrupted. After
  // a successful replacement the empty marker file is made; when that fails
  // the failure is printed and a reported exit error (status 1) comes back,
  // which the caller passes up unchanged so that the run ends.
  support::error UpdateApplication(const support::Context& ctx, const std::string& version);

  // The download table in use; set by every UpdateApplication.
  const std::string& BinaryLink() const { return binaryLink_; }

 private:
  // The steps of UpdateApplication.
  // The release's download URL for the environment and this platform.
  support::Result<std::string> releaseURL(const std::string& version);
  // The executable that the release replaces.
  support::Result<std::string> executableToReplace() const;
  // Downloads and verifies the release beside `exe`, then renames it over it.
  support::error installRelease(const support::Context& ctx, const std::string& url, const std::string& exe);

  Deps deps_;
  std::string binaryLink_;
};

}  // namespace quorvex::updater
