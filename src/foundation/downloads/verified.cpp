#include "foundation/downloads/verified.h"

#include <filesystem>
#include <charconv>
#include <cstdio>

#include "foundation/downloads/sha256.h"
#include "foundation/httpclient/url.h"
#include "platform/file_tree.h"
#include "platform/files.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::downloads {
namespace {

support::error Failure(FailureKind kind, std::string text, support::error cause = nullptr, int status = 0,
                       bool tooLarge = false) {
  return DownloadFailure{
      .kind = kind, .status = status, .tooLarge = tooLarge, .text = std::move(text), .cause = std::move(cause)};
}

}  // namespace

StagedFile::~StagedFile() {
  if (!path_.empty()) std::remove(path_.c_str());
}

support::error StagedFile::Commit(const std::string& target) {
  if (path_.empty()) return support::New("nothing staged to move into place");
  if (auto err = platform::ReplaceFile(path_, target)) {
    std::remove(path_.c_str());
    path_.clear();
    return err;
  }
  path_.clear();
  return nullptr;
}

std::string DigestURL(std::string_view url) {
  size_t q = url.find_first_of("?#");
  if (q == std::string_view::npos) return std::string(url) + ".sha256";
  return std::string(url.substr(0, q)) + ".sha256" + std::string(url.substr(q));
}

std::string StagingFolderOf(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

FetchSpec StageBeside(const support::Context& ctx, const httpclient::Client& client, const std::string& url,
                      const std::string& destination, unsigned mode, std::string_view tag) {
  FetchSpec spec;
  spec.client = &client;
  spec.url = url;
  spec.ctx = ctx;
  spec.folder = StagingFolderOf(destination);
  spec.namePrefix = "." + std::filesystem::path(destination).filename().string() + std::string(tag);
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
    const std::string path = (std::filesystem::path(folder) / name).string();
    // Only a plain file of ours: a link or folder of that name is left alone.
    auto info = platform::Lstat(path);
    if (!info.ok() || info->type != platform::FileType::Regular) continue;
    const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(info->mtime));
    if (now - modified < olderThan) continue;
    if (!platform::RemoveFile(path)) removed.push_back(path);
  }
  return removed;
}

support::Result<StagedFile> FetchVerified(const FetchSpec& spec) {
  const std::string shown = httpclient::RedactURL(spec.url);
  // Private and not runnable while it is being written: a file half
  // downloaded or not yet verified must never be run or read by others.
  auto created = platform::DurableFile::CreateUnique(spec.folder, spec.namePrefix, 0600);
  if (!created.ok()) return Failure(FailureKind::Create, created.err().Error(), created.err());
  // From here the staged file removes itself on every way out but success.
  // The open file is declared after it, so it is closed before the removal.
  StagedFile staged(created->path());
  auto file = std::make_optional(std::move(*created));

  Sha256 sha;
  support::error writeErr;
  bool tooLarge = false;
  uint64_t received = 0;
  httpclient::Request req;
  req.method = "GET";
  req.url = spec.url;
  req.basicAuth = spec.auth;
  req.ctx = spec.ctx;
  // A body announced past the cap is refused before any of it is written.
  req.onBodyStart = [&](int, const httpclient::Headers& headers) {
    if (spec.maxBytes == 0) return;
    for (const auto& [name, value] : headers) {
      if (!support::EqualFold(name, "Content-Length")) continue;
      uint64_t announced = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), announced);
      if (ec == std::errc::result_out_of_range ||
          (ec == std::errc() && end == value.data() + value.size() && announced > spec.maxBytes)) {
        writeErr = support::Errorf("download of %s announces %s bytes, more than the %d allowed", shown, value,
                                   static_cast<int64_t>(spec.maxBytes));
        tooLarge = true;
      }
    }
  };
  req.bodySink = [&](std::string_view chunk) {
    if (writeErr) return false;
    received += chunk.size();
    if (spec.maxBytes > 0 && received > spec.maxBytes) {
      writeErr = support::Errorf("download of %s is larger than %d bytes", shown, static_cast<int64_t>(spec.maxBytes));
      tooLarge = true;
      return false;
    }
    writeErr = file->Write(chunk);
    sha.Update(chunk);
    return !writeErr;
  };
  auto resp = spec.client->Do(req);
  if (writeErr) return Failure(FailureKind::File, writeErr.Error(), writeErr, 0, tooLarge);
  if (!resp.ok()) return Failure(FailureKind::Transport, resp.err().Error(), resp.err());
  if (resp->status != 200) {
    return Failure(FailureKind::Status, support::Sprintf("download of %s answered %d", shown, resp->status), nullptr,
                   resp->status);
  }
  httpclient::Request digestReq;
  digestReq.method = "GET";
  digestReq.url = DigestURL(spec.url);
  digestReq.basicAuth = spec.auth;
  digestReq.ctx = spec.ctx;
  auto digestResp = spec.client->Do(digestReq);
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
  std::string got = sha.HexDigest();
  if (got != *want) {
    return Failure(FailureKind::Digest,
                   support::Sprintf("digest mismatch for %s: expected %s, got %s", shown, *want, got));
  }
  // Whole and verified: only now may it be run (the bits are set on the open
  // file, never through its name).
  if (auto err = file->SetMode(spec.mode)) return Failure(FailureKind::File, err.Error(), err);
  if (auto err = file->SyncAndClose()) return Failure(FailureKind::File, err.Error(), err);
  return staged;
}

}  // namespace quorvex::downloads
