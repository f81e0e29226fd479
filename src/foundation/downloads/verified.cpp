#include "foundation/downloads/verified.h"

#include <charconv>
#include <cstdio>
#include <filesystem>

#include "foundation/downloads/sha256.h"
#include "foundation/httpclient/url.h"
#include "platform/file_tree.h"
#include "platform/durable_file.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::downloads {
namespace {

support::error Failure(FailureKind kind, std::string text, support::error cause = nullptr, int status = 0,
                       bool tooLarge = false) {
  return DownloadFailure{
      .kind = kind, .status = status, .tooLarge = tooLarge, .text = std::move(text), .cause = std::move(cause)};
}

}  // namespace

std::string DigestURL(std::string_view url) {
  size_t q = url.find_first_of("?#");
  if (q == std::string_view::npos) return std::string(url) + ".sha256";
  return std::string(url.substr(0, q)) + ".sha256" + std::string(url.substr(q));
}

std::string StagingFolderOf(const std::string& path) {
  std::filesystem::path parent = support::Utf8Path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

FetchSpec StageBeside(const support::Context& ctx, const httpclient::Client& client, const std::string& url,
                      const std::string& destination, unsigned mode, std::string_view tag) {
  FetchSpec spec;
  spec.client = &client;
  spec.url = url;
  spec.ctx = ctx;
  spec.folder = StagingFolderOf(destination);
  spec.namePrefix = "." + support::Utf8Path(destination).filename().string() + std::string(tag);
  spec.mode = mode;
  return spec;
}

std::vector<std::string> RemoveStagedFiles(const std::string& folder, const std::string& prefix,
                                           std::chrono::seconds olderThan) {
  std::vector<std::string> removed;
  auto names = platform::ListDirectory(folder.empty() ? "." : folder);
  if (!names.ok()) return removed;
  const auto now = std::chrono::system_clock::now();
  for (const auto& name : *names) {
    if (!name.starts_with(prefix)) continue;
    const std::string path = (support::Utf8Path(folder) / support::Utf8Path(name)).string();
    // Only a plain file of ours: a link or folder of that name is left alone.
    auto info = platform::Lstat(path);
    if (!info.ok() || info->type != platform::FileType::Regular) continue;
    const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(info->mtime));
    if (now - modified < olderThan) continue;
    if (!platform::RemoveFile(path)) removed.push_back(path);
  }
  return removed;
}

namespace {

// Writes a download's body to the staged file as it arrives, hashing it and
// holding it to the size cap.
class BodyWriter {
 public:
  BodyWriter(const FetchSpec& spec, platform::DurableFile& file, const std::string& shown)
      : spec_(spec), file_(file), shown_(shown) {}

  // A body announced past the cap is refused before any of it is written.
  void Announced(const httpclient::Headers& headers) {
    if (spec_.maxBytes == 0) return;
    for (const auto& [name, value] : headers) {
      if (!support::EqualFold(name, "Content-Length")) continue;
      uint64_t announced = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), announced);
      if (ec == std::errc::result_out_of_range ||
          (ec == std::errc() && end == value.data() + value.size() && announced > spec_.maxBytes)) {
        err_ = support::Errorf("download of %s announces %s bytes, more than the %d allowed", shown_, value,
                               static_cast<int64_t>(spec_.maxBytes));
        tooLarge_ = true;
      }
    }
  }

  // False ends the transfer.
  bool Write(std::string_view chunk) {
    if (err_) return false;
    received_ += chunk.size();
    if (spec_.maxBytes > 0 && received_ > spec_.maxBytes) {
      err_ = support::Errorf("download of %s is larger than %d bytes", shown_, static_cast<int64_t>(spec_.maxBytes));
      tooLarge_ = true;
      return false;
    }
    err_ = file_.Write(chunk);
    sha_.Update(chunk);
    return !err_;
  }

  // Why the body was not written whole, or nil.
  support::error Failed() const {
    if (!err_) return nullptr;
    return Failure(FailureKind::File, err_.Error(), err_, 0, tooLarge_);
  }

  std::string HexDigest() { return sha_.HexDigest(); }

 private:
  const FetchSpec& spec_;
  platform::DurableFile& file_;
  const std::string& shown_;
  Sha256 sha_;
  support::error err_;
  bool tooLarge_ = false;
  uint64_t received_ = 0;
};

httpclient::Request GetRequest(const FetchSpec& spec, std::string url) {
  httpclient::Request req;
  req.method = "GET";
  req.url = std::move(url);
  req.basicAuth = spec.auth;
  req.ctx = spec.ctx;
  return req;
}

// Downloads the body into `file`; its SHA-256 digest in hex.
support::Result<std::string> DownloadBody(const FetchSpec& spec, platform::DurableFile& file,
                                          const std::string& shown) {
  BodyWriter writer(spec, file, shown);
  httpclient::Request req = GetRequest(spec, spec.url);
  req.onBodyStart = [&writer](int, const httpclient::Headers& headers) { writer.Announced(headers); };
  req.bodySink = [&writer](std::string_view chunk) { return writer.Write(chunk); };
  auto resp = spec.client->Do(req);
  QVX_TRY(writer.Failed());
  if (!resp.ok()) return Failure(FailureKind::Transport, resp.err().Error(), resp.err());
  if (resp->status != 200) {
    return Failure(FailureKind::Status, support::Sprintf("download of %s answered %d", shown, resp->status), nullptr,
                   resp->status);
  }
  return writer.HexDigest();
}

// Whether `got` is the digest published beside the download.
support::error CheckPublishedDigest(const FetchSpec& spec, const std::string& shown, const std::string& got) {
  auto digestResp = spec.client->Do(GetRequest(spec, DigestURL(spec.url)));
  if (!digestResp.ok()) {
    return Failure(FailureKind::Digest,
                   support::Sprintf("cannot fetch the digest of %s: %s", shown, digestResp.err().Error()),
                   digestResp.err());
  }
  if (digestResp->status != 200) {
    return Failure(FailureKind::Digest,
                   support::Sprintf("no digest published for %s (status %d)", shown, digestResp->status));
  }
  auto want = ParseDigestFile(digestResp->body);
  if (!want.ok()) return Failure(FailureKind::Digest, want.err().Error() + " for " + shown, want.err());
  if (got != *want) {
    return Failure(FailureKind::Digest,
                   support::Sprintf("digest mismatch for %s: expected %s, got %s", shown, *want, got));
  }
  return nullptr;
}

}  // namespace

support::Result<platform::StagedFile> FetchVerified(const FetchSpec& spec) {
  const std::string shown = httpclient::RedactURL(spec.url);
  // Private and not runnable while it is being written: a file half
  // downloaded or not yet verified must never be run or read by others.
  auto created = platform::DurableFile::CreateUnique(spec.folder, spec.namePrefix, 0600);
  if (!created.ok()) return Failure(FailureKind::Create, created.err().Error(), created.err());
  // From here the staged file removes itself on every way out but success.
  // The open file is declared after it, so it is closed before the removal.
  platform::StagedFile staged(created->path());
  platform::DurableFile file = std::move(*created);

  QVX_TRY_ASSIGN(const std::string got, DownloadBody(spec, file, shown));
  QVX_TRY(CheckPublishedDigest(spec, shown, got));
  // Whole and verified: only now may it be run (the bits are set on the open
  // file, never through its name).
  if (auto err = file.SetMode(spec.mode)) return Failure(FailureKind::File, err.Error(), err);
  if (auto err = file.SyncAndClose()) return Failure(FailureKind::File, err.Error(), err);
  return staged;
}

}  // namespace quorvex::downloads
