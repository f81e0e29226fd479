// Putting one local file to one pre-signed storage link (Azure Blob Storage,
// S3 or an S3-compatible store, Google Cloud Storage). Links carry their own
// signature: no upload carries the account's credentials.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/context.h"
#include "support/error.h"

namespace quorvex::core {

class Storage {
 public:
  virtual ~Storage() = default;
  // Puts the whole file to the link; no error means the store accepted it.
  virtual support::error Upload(const support::Context& ctx, const std::string& localPath, const std::string& link) = 0;
};

// Builds the back-end of one upload.
class StorageFactory {
 public:
  virtual ~StorageFactory() = default;
  // "AZURE", "S3" or "GCP", compared after upper-casing; anything else is
  // Azure.
  virtual std::unique_ptr<Storage> NewStorageClient(std::string_view provider) = 0;
};

// The host of Google Cloud Storage's public endpoint and the domain of
// Amazon Web Services, as they appear in pre-signed links.
inline constexpr std::string_view kGCSHost = "storage.googleapis.com";
inline constexpr std::string_view kAWSDomain = "amazonaws.com";

// The provider of a link, from its text: "GCP" when it holds the Google
// Cloud Storage host, else "S3" when it holds the Amazon domain or "minio",
// else "AZURE".
std::string StorageProviderForLink(std::string_view link);

}  // namespace quorvex::core
