// Uploads to S3 (and S3-compatible stores) and to Google Cloud Storage: one
// PUT of the file to the pre-signed link, streamed from disk, with no headers
// of our own, no time-out and no retry. S3 is told the length; Google gets
// the body in chunks.
#pragma once

#include <string>

#include "packaging/storage/storage.h"

namespace quorvex::storage {

class AwsS3Storage final : public core::Storage {
 public:
  explicit AwsS3Storage(const StorageDeps& deps) : deps_(deps) {}
  support::error Upload(const support::Context& ctx, const std::string& localPath, const std::string& link) override;

 private:
  StorageDeps deps_;
};

class GCPStorage final : public core::Storage {
 public:
  explicit GCPStorage(const StorageDeps& deps) : deps_(deps) {}
  support::error Upload(const support::Context& ctx, const std::string& localPath, const std::string& link) override;

 private:
  StorageDeps deps_;
};

}  // namespace quorvex::storage
