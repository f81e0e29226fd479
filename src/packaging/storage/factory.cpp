/*
 * Chooses an upload client from a provider name compared case-insensitively: "S3" and "GCP" get
 * their single-PUT uploads, and any other name, empty included, gets the Azure blob upload.
 */
#include "packaging/storage/azure.h"
#include "packaging/storage/put.h"
#include "packaging/storage/storage.h"
#include "support/strings.h"

namespace quorvex::storage {

std::unique_ptr<core::Storage> NewStorageClient(std::string_view provider, const StorageDeps& deps) {
  const std::string name = support::ToUpper(provider);
  if (name == "S3") return std::make_unique<AwsS3Storage>(deps);
  if (name == "GCP") return std::make_unique<GCPStorage>(deps);
  return std::make_unique<AzBlobStorage>(deps);
}

}  // namespace quorvex::storage
