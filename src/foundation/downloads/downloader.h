// The download of an executable or archive that will be run, as the
// framework builders hold it: verified against the digest published beside
// it, as every such download is. Tests hand in a fake.
#pragma once

#include <chrono>
#include <string>

#include "foundation/downloads/downloads.h"
#include "support/context.h"
#include "support/error.h"
#include "foundation/httpclient/fwd.h"

namespace quorvex::downloads {

class Downloader {
 public:
  virtual ~Downloader() = default;
  // Fetches `url` to `destination` (made 0755, in place only once
  // verified); a failure leaves nothing on disk and is a coded error that
  // names the download as `payload`.
  virtual support::error Download(const support::Context& ctx, const std::string& url, const std::string& destination,
                                  Payload payload) = 0;
};

class VerifiedDownloader final : public Downloader {
 public:
  struct Deps {
    const httpclient::ClientFactory& clients;
    std::string env;  // the run's environment, named in the coded errors
    std::chrono::milliseconds transferTimeout{std::chrono::seconds(300)};  // per attempt
  };
  explicit VerifiedDownloader(Deps deps) : deps_(std::move(deps)) {}

  support::error Download(const support::Context& ctx, const std::string& url, const std::string& destination,
                          Payload payload) override;

 private:
  Deps deps_;
};

}  // namespace quorvex::downloads
