/*
 * Names a pre-signed link's storage provider by substring, checking the Google host before the
 * Amazon domain and minio.
 */
#include "pipeline/core/storage.h"

namespace quorvex::core {

std::string StorageProviderForLink(std::string_view link) {
  if (link.find(kGCSHost) != std::string_view::npos) return "GCP";
  if (link.find(kAWSDomain) != std::string_view::npos || link.find("minio") != std::string_view::npos) return "S3";
  return "AZURE";
}

}  // namespace quorvex::core
