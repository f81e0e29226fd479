// The digest of the project's previous upload: every file and folder it held,
// with the content hash and size of each file. The service publishes it as a
// zip archive whose first entry is a JSON document; a differential archive
// compares each walked entry against it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/core/archive_manager.h"
#include "support/context.h"
#include "support/json_codec.h"
#include "support/result.h"
#include "foundation/httpclient/fwd.h"

namespace quorvex::archivemanager {

// One file or folder of the previous upload.
struct Digest {
  uint64_t Digest = 0;   // "Digest": XXH64, seed 0, of the content (files only)
  int64_t Size = 0;      // "Size": bytes (files only)
  std::string FilePath;  // "filePath": relative, "/" between elements, no trailing "/"
  bool IsDir = false;    // "isDir"
};

// The document in the digest archive.
struct DigestData {
  std::vector<Digest> Data;  // "data"
  std::string BasePath;      // "basePath": read, not used
};

// The digest by path; of two records of one path the later wins.
using DigestMap = std::map<std::string, Digest>;

// The largest digest document read from the archive. A project of a million
// files has a digest of about 150 MB; anything larger is not a digest.
inline constexpr uint64_t kMaxDigestDocument = uint64_t{1} << 30;

// The link without its query (which carries the link's signature): the only
// form of a digest link that goes into a log line or an error.
std::string WithoutQuery(std::string_view link);

// The digest in a zip archive held in memory: the first entry (whatever its
// name; it is never used as a path) decoded as the JSON document. An archive
// without entries is "empty zip file: <link without query>"; a zip or JSON
// failure is returned as such.
support::Result<DigestMap> DecodeDigestArchive(std::string_view archive, std::string_view link);

// The digest of the previous upload for an archive of `kind`: an empty map for
// any kind but a differential one (nothing is downloaded), none without a link;
// otherwise the body of a GET of the link (no credentials, whatever the
// status) decoded by DecodeDigestArchive.
support::Result<std::optional<DigestMap>> DownloadAndUnzipDigest(const support::Context& ctx, const std::string& link,
                                                                 core::DifferentialUploadType kind,
                                                                 const httpclient::ClientFactory& clients,
                                                                 std::chrono::milliseconds timeout);

}  // namespace quorvex::archivemanager

namespace quorvex::support::schema {

template <>
struct RecordSchema<archivemanager::Digest> {
  static std::string_view Name() { return "Digest"; }
  static std::span<const FieldDesc> Fields();
};

template <>
struct RecordSchema<archivemanager::DigestData> {
  static std::string_view Name() { return "DigestData"; }
  static std::span<const FieldDesc> Fields();
};

}  // namespace quorvex::support::schema
