/*
 * Copies the blobs of a storage container that fall under a name prefix into a staging folder.
 * ContainerClient::FromLink keeps only the link's host and signature. DownloadPrefix lists the
 * container page by page, following each NextMarker, and turns every listed blob into either a
 * planned read or an unsaved entry; only after the last page does it run the plan on a worker
 * pool. Each worker calls ReadBlob, which fetches the blob in Range requests into a part file
 * beside the destination and renames the file into place once every range is whole.
 */
#include "packaging/artifactsmanager/blob_client.h"

#include <pugixml.hpp>

#include <filesystem>
#include <optional>

#include "foundation/downloads/verified.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "platform/durable_file.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"
#include "support/work_pool.h"

namespace quorvex::artifactsmanager {

namespace fs = std::filesystem;

namespace {

// Every listing and blob URL goes to this container, whatever container the link itself names.
constexpr std::string_view kContainer = "artefacts";
// Sent as the x-ms-version header with every listing and blob request.
constexpr std::string_view kVersion = "2021-08-06";

struct Blob {
  std::string name;
  uint64_t size = 0;
};

// One listing page; an empty nextMarker means it was the last page.
struct Page {
  std::vector<Blob> blobs;
  std::string nextMarker;
};

// A body that is not XML, or has no EnumerationResults root, is an error. A page without a Blobs
// element is an empty page.
support::Result<Page> ParsePage(const std::string& body) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size(), pugi::parse_default);
  if (!parsed) return support::Errorf("the blob listing is not XML: %s", std::string(parsed.description()));
  const pugi::xml_node results = doc.child("EnumerationResults");
  if (!results) return support::New("the blob listing has no EnumerationResults");
  Page page;
  for (const auto& blob : results.child("Blobs").children("Blob")) {
    Blob b;
    b.name = blob.child_value("Name");
    // A missing or unreadable Content-Length reads as 0, and the blob is then fetched in one
    // request with no Range header.
    b.size = blob.child("Properties").child("Content-Length").text().as_ullong(0);
    page.blobs.push_back(std::move(b));
  }
  page.nextMarker = results.child_value("NextMarker");
  return page;
}

// Reads one blob in ranges into a file beside `destination`, renamed into
// place once every range has arrived whole. The file is open only while a
// range's body arrives: a range that waits to be asked again holds none.
support::error ReadBlob(const support::Context& ctx, const httpclient::Client& client, const std::string& url,
                        uint64_t size, uint64_t block, const std::string& destination) {
  const fs::path dest = support::Utf8Path(destination);
  // Blob names carry subfolders, so the destination's folders may not exist yet.
  QVX_TRY(fileutils::CreateIfNotExists(dest.parent_path().string(), true));
  QVX_TRY_ASSIGN(platform::DurableFile created,
                 platform::DurableFile::CreateUnique(
                     dest.parent_path().string(), fileutils::StagingPrefix(dest.filename().string(), ".part-"), 0644));
  platform::StagedFile staged(created.path());
  // The part file is closed at once and reopened for append only while a range's body arrives.
  QVX_TRY(created.SyncAndClose());
  uint64_t offset = 0;
  do {
    // last is the inclusive final byte of the range. Example: size 2,500,000 with block 1,048,576
    // gives 0-1048575, 1048576-2097151 and 2097152-2499999, which is three requests.
    const uint64_t last = size == 0 ? 0 : std::min(size, offset + block) - 1;
    httpclient::Request req;
    req.method = "GET";
    req.url = url;
    req.ctx = ctx;
    req.headers = {{"x-ms-version", std::string(kVersion)}};
    if (size > 0) req.headers.emplace_back("Range", support::Sprintf("bytes=%d-%d", offset, last));
    uint64_t got = 0;
    std::optional<platform::OutputFile> open;
    support::error writeErr;
    // The part file opens on the range's first chunk. After an open or write error, every later
    // chunk is refused by returning false.
    req.bodySink = [&](std::string_view chunk) {
      if (!open && !writeErr) {
        auto opened = platform::OutputFile::Open(staged.path(), 0644, platform::ExistingFile::Append);
        if (opened.ok()) {
          open.emplace(std::move(*opened));
        } else {
          writeErr = opened.err();
        }
      }
      if (!writeErr) writeErr = open->Write(chunk);
      got += chunk.size();
      return !writeErr;
    };
    auto resp = client.Do(req);
    // The file is closed before any check, so no range leaves it open. A close error counts only
    // when no write error came first.
    if (open) {
      if (auto err = open->Close(); err && !writeErr) writeErr = err;
      open.reset();
    }
    QVX_TRY(writeErr);
    if (!resp.ok()) return resp.err();
    if (resp->status < 200 || resp->status > 299) return support::Errorf("status %s", resp->statusText);
    // A body of any other length than the range asked for fails the blob instead of leaving gaps
    // in the file.
    if (size > 0 && got != last - offset + 1) return support::Errorf("range answered %d bytes", got);
    offset = last + 1;
  } while (offset < size);
  // The contents are synced before the rename.
  QVX_TRY(platform::SyncFile(staged.path()));
  return staged.Commit(destination);
}

}  // namespace

// The listing's own parameters are dropped from the link's query, so each request can set them
// without duplicates. Example: a query of sig, se and restype keeps sig and se.
support::Result<ContainerClient> ContainerClient::FromLink(const std::string& link, const std::string& scheme) {
  QVX_TRY_ASSIGN(auto url, httpclient::ParseURL(link));
  if (url.host.empty()) return support::Errorf("the link %q names no host", httpclient::RedactURL(link));
  httpclient::Values signature = httpclient::ParseQuery(url.rawQuery);
  for (const char* own : {"restype", "comp", "prefix", "marker"}) signature.erase(own);
  ContainerClient client;
  client.service_ = scheme + "://" + url.HostPort();
  client.query_ = httpclient::EncodeQuery(signature);
  return client;
}

// Each '/'-separated part of the name is escaped on its own, so the slashes stay path separators.
std::string ContainerClient::BlobURL(const std::string& name) const {
  std::string path;
  for (const std::string& part : support::Split(name, '/')) path += "/" + httpclient::PathSegment(part);
  return service_ + "/" + std::string(kContainer) + path + (query_.empty() ? "" : "?" + query_);
}

support::Result<std::vector<Unsaved>> ContainerClient::DownloadPrefix(
    const support::Context& ctx, const httpclient::Client& client, const std::string& prefix,
    const std::string& staging, const BlobDownloadOptions& options, lumber::Logger& logger) const {
  // The whole listing first: then one pool of workers reads the blobs.
  struct Planned {
    std::string name;  // the blob's, as the unsaved list names it
    std::string url;
    uint64_t size = 0;
    std::string destination;
  };
  std::vector<Planned> plan;
  std::vector<Unsaved> unsaved;
  std::string marker;
  do {
    // Each page's query is the signature plus the listing parameters; the previous page's marker
    // resumes the listing.
    httpclient::Values query = httpclient::ParseQuery(query_);
    query["restype"] = {"container"};
    query["comp"] = {"list"};
    query["prefix"] = {prefix};
    if (!marker.empty()) query["marker"] = {marker};
    httpclient::Request req;
    req.method = "GET";
    req.url = service_ + "/" + std::string(kContainer) + "?" + httpclient::EncodeQuery(query);
    req.headers = {{"x-ms-version", std::string(kVersion)}};
    req.ctx = ctx;
    support::Result<Page> page = support::New("");
    auto resp = client.Do(req);
    if (!resp.ok()) {
      page = resp.err();
    } else if (resp->status != 200) {
      page = support::Errorf("listing the blobs answered %s", resp->statusText);
    } else {
      page = ParsePage(resp->body);
    }
    // One failed page fails the whole copy before any blob is read, dropping the blobs planned
    // from earlier pages.
    if (!page.ok()) {
      logger.Errorf("Failed to list blobs: %v", page.err());
      return page.err();
    }
    for (const auto& blob : page->blobs) {
      // The name relative to the prefix, without leading slashes. Example: prefix "t7" and blob
      // "t7/logs/a.txt" give "logs/a.txt". A name no longer than the prefix gives an empty name.
      std::string rel = blob.name.substr(std::min(blob.name.size(), prefix.size()));
      while (rel.starts_with('/')) rel.erase(0, 1);
      auto name = fileutils::NameFromService(rel);
      auto destination = name.ok() ? fileutils::ResolveInside(staging, *name) : name;
      const std::string shown = support::EscapeControlCharacters(blob.name);
      // A name that NameFromService or ResolveInside refuses, or one with nothing after the
      // prefix, is logged and listed as unsaved instead of planned.
      if (!destination.ok() || rel.empty()) {
        support::error why = destination.ok() ? support::New("the blob names no file") : destination.err();
        logger.Errorf("Failed to create file: %v", why);
        unsaved.push_back({shown, why});
        continue;
      }
      plan.push_back({shown, BlobURL(blob.name), blob.size, *destination});
    }
    marker = page->nextMarker;
  } while (!marker.empty());

  const support::PoolOutcome outcome =
      support::RunPool(ctx, plan.size(), options.parallel, [&](size_t i) -> support::error {
        return ReadBlob(ctx, client, plan[i].url, plan[i].size, options.block, plan[i].destination);
      });
  // Starting fewer workers than asked is only warned of; the pool still runs the whole plan.
  if (outcome.startFailure) logger.Warnf("The blob downloads go on with fewer at once: %v", outcome.startFailure);
  // Read failures follow the names refused while listing, in listing order.
  for (size_t i = 0; i < plan.size(); ++i) {
    if (!outcome.items[i]) continue;
    logger.Errorf("error occurred while downloading file %s %v", plan[i].name, outcome.items[i]);
    unsaved.push_back({plan[i].name, outcome.items[i]});
  }
  return unsaved;
}

}  // namespace quorvex::artifactsmanager
