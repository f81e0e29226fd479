// Uploads to Azure Blob Storage: through the upload tool when the switch
// allows it, else (or when the tool fails) by a block upload of our own over
// the Blob REST interface: one Put Blob for a file of one block, otherwise
// Put Block for every block, several at once, then Put Block List.
#pragma once

#include <cstdint>
#include <string>

#include "packaging/storage/storage.h"
#include "platform/file_io.h"

namespace quorvex::storage {

// The Blob service version the requests ask for.
inline constexpr std::string_view kAzureVersion = "2021-08-06";

class AzBlobStorage final : public core::Storage {
 public:
  explicit AzBlobStorage(const StorageDeps& deps) : deps_(deps) {}

  support::error Upload(const support::Context& ctx, const std::string& localPath, const std::string& link) override;

  // The block upload with its own start and end messages; a failure reads
  // "error uploading file to Azure Blob Storage: <cause>".
  support::error uploadToAzureWithSdk(const support::Context& ctx, const platform::InputFile& file,
                                      const std::string& link, uint64_t size, const std::string& sizeText);

 private:
  // The transfer alone.
  support::error BlockUpload(const support::Context& ctx, const platform::InputFile& file, const std::string& link,
                             uint64_t size, const std::string& sizeText);

  StorageDeps deps_;
};

}  // namespace quorvex::storage
