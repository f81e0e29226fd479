/*
 * Fetches and decodes the digest of the previous upload. DownloadAndUnzipDigest GETs the link into
 * an in-memory string capped at kMaxDigestDocument and hands only a 2xx body to
 * DecodeDigestArchive. DecodeDigestArchive opens that body with libzip as a read-only buffer
 * source, reads the first entry through FirstEntry under the same cap, and decodes it as JSON
 * through the RecordSchema field tables at the top. The resulting records are keyed by FilePath.
 * WithoutQuery strips the signed query from every link that appears in an error.
 */
#include "packaging/archivemanager/digest.h"

#include <zip.h>

#include <memory>

#include "foundation/httpclient/client.h"
#include "foundation/httpclient/url.h"
#include "support/format.h"

namespace quorvex::support::schema {

// The JSON keys of a Digest record, as the service writes them: "Digest" and "Size" capitalised,
// "filePath" and "isDir" not.
std::span<const FieldDesc> RecordSchema<archivemanager::Digest>::Fields() {
  using archivemanager::Digest;
  static constexpr FieldDesc kFields[] = {
      JsonField<&Digest::Digest>("Digest"),
      JsonField<&Digest::Size>("Size"),
      JsonField<&Digest::FilePath>("filePath"),
      JsonField<&Digest::IsDir>("isDir"),
  };
  return kFields;
}

std::span<const FieldDesc> RecordSchema<archivemanager::DigestData>::Fields() {
  using archivemanager::DigestData;
  static constexpr FieldDesc kFields[] = {
      JsonField<&DigestData::Data>("data"),
      JsonField<&DigestData::BasePath>("basePath"),
  };
  return kFields;
}

}  // namespace quorvex::support::schema

namespace quorvex::archivemanager {

namespace {

struct ZipCloser {
  // zip_discard closes the archive without writing anything back, which is all a read-only archive
  // needs.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Turns a libzip error into a support error and releases the zip_error_t, so the caller must not
// use err afterwards.
support::error ZipError(zip_error_t* err) {
  support::error out = support::New(std::string("zip: ") + zip_error_strerror(err));
  zip_error_fini(err);
  return out;
}

// The first entry's content, at most kMaxDigestDocument bytes.
support::Result<std::string> FirstEntry(zip_t* archive) {
  // Index 0 is the first entry whatever its name; EntryCloser closes the handle on every return.
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, 0, 0));
  if (!entry) return support::New(std::string("zip: ") + zip_strerror(archive));
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), buf, sizeof buf);
    if (got < 0) return support::New(std::string("zip: ") + zip_file_strerror(entry.get()));
    if (got == 0) break;
    // The cap is checked before appending. With the 1 GiB cap, a document of exactly 1 GiB is
    // accepted, one byte more fails, and the string never grows past the cap.
    if (out.size() + static_cast<uint64_t>(got) > kMaxDigestDocument) {
      return support::New("zip: the digest document is larger than a digest can be");
    }
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

}  // namespace

std::string WithoutQuery(std::string_view link) {
  return std::string(link.substr(0, link.find('?')));
}

support::Result<DigestMap> DecodeDigestArchive(std::string_view archive, std::string_view link) {
  zip_error_t err;
  zip_error_init(&err);
  // The buffer is borrowed (freep 0): it outlives the archive opened on it.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  if (!source) return ZipError(&err);
  // On success the archive owns the source; on failure the source is still the caller's, hence the
  // free below.
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source, ZIP_RDONLY, &err));
  if (!zip) {
    zip_source_free(source);
    return ZipError(&err);
  }
  // The error record is finished here because ZipError, which would finish it, is no longer on
  // this path.
  zip_error_fini(&err);
  // A negative count, which libzip returns on error, is treated like zero entries.
  if (zip_get_num_entries(zip.get(), 0) <= 0) {
    return support::New(support::Sprintf("empty zip file: %v", WithoutQuery(link)));
  }
  QVX_TRY_ASSIGN(std::string document, FirstEntry(zip.get()));

  DigestData data;
  QVX_TRY(support::FromServiceJson(document, data));
  DigestMap digest;
  // Keys by FilePath, so a later record of the same path replaces the earlier one.
  for (auto& record : data.Data) digest[record.FilePath] = std::move(record);
  return digest;
}

support::Result<std::optional<DigestMap>> DownloadAndUnzipDigest(const support::Context& ctx, const std::string& link,
                                                                 core::DifferentialUploadType kind,
                                                                 const httpclient::ClientFactory& clients,
                                                                 std::chrono::milliseconds timeout) {
  // A non-differential upload needs no digest: it gets an empty map, and no request is made.
  if (kind != core::DifferentialUploadType::Differential) return std::optional<DigestMap>(DigestMap{});
  // Without a link there is no digest at all, as opposed to an empty one.
  if (link.empty()) return std::optional<DigestMap>();

  httpclient::Request req;
  req.method = "GET";
  req.url = link;
  req.ctx = ctx;
  // The body is held in memory: no larger than the document it may hold.
  std::string body;
  // Refuses, by returning false, any chunk that would take the body past kMaxDigestDocument,
  // leaving body unchanged.
  req.bodySink = [&body](std::string_view chunk) {
    if (body.size() + chunk.size() > kMaxDigestDocument) return false;
    body.append(chunk);
    return true;
  };
  auto resp = clients.RetriableClient(timeout).Do(req);
  if (!resp.ok()) {
    // The client names the link with its signature masked; only the link
    // without its query may be named at all.
    std::string text = resp.err().Error();
    const std::string redacted = httpclient::RedactURL(link);
    const std::string shown = WithoutQuery(link);
    for (size_t at = text.find(redacted); at != std::string::npos; at = text.find(redacted, at + shown.size())) {
      text.replace(at, redacted.size(), shown);
    }
    return support::New(text);
  }
  // Only a 2xx answer is the digest: a refusal's body is never read as one.
  if (resp->status < 200 || resp->status > 299) {
    return support::Errorf("the digest of %s was answered %s", WithoutQuery(link), resp->statusText);
  }
  // The body is decoded only after the status check; the link is passed only for its error text.
  QVX_TRY_ASSIGN(DigestMap digest, DecodeDigestArchive(body, link));
  return std::optional<DigestMap>(std::move(digest));
}

}  // namespace quorvex::archivemanager
