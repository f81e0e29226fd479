// The blob client of the container copy: the blobs of a container, listed
// page by page through a shared-access-signature link, each read in ranges
// into a file of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/httpclient/client.h"
#include "packaging/artifactsmanager/service.h"
#include "support/context.h"
#include "support/result.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::artifactsmanager {

struct BlobDownloadOptions {
  int parallel = 30;         // blobs read at once
  uint64_t block = 1 << 20;  // bytes per ranged read
};

class ContainerClient {
 public:
  // The blob service of the link's host under `scheme`, with the link's
  // signature as the query of every request; the link's own container and
  // path are not used (the container is always "artefacts").
  static support::Result<ContainerClient> FromLink(const std::string& link, const std::string& scheme);

  // Reads every blob whose name begins with `prefix` into `staging`, under
  // the name without the prefix, on a pool of `options.parallel` workers
  // once the whole listing has come. Returns the blobs not saved, each with
  // why (a name that would lead outside the staging folder among them); a
  // failed blob is logged and leaves no file. A listing page that fails is
  // the error, and no blob is read then.
  support::Result<std::vector<Unsaved>> DownloadPrefix(const support::Context& ctx, const httpclient::Client& client,
                                                       const std::string& prefix, const std::string& staging,
                                                       const BlobDownloadOptions& options,
                                                       lumber::Logger& logger) const;

 private:
  std::string BlobURL(const std::string& name) const;

  std::string service_;  // scheme://host[:port]
  std::string query_;    // the signature, encoded
};

}  // namespace quorvex::artifactsmanager
